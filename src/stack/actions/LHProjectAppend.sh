#!/bin/sh
# Generato da NORBA per il progetto @NAME@. Si cancella da solo.
set -u

R=@ROOT@
# shellcheck disable=SC2034 # read by the functions of the prologue and the restart block
CTL=@CTL@
HTTPD="$R/etc/httpd.conf"
VHOSTS="$R/etc/extra/httpd-vhosts.conf"
# shellcheck disable=SC2034 # read by the functions of the prologue (the backups' names)
STAMP=$(date +%Y%m%d-%H%M%S)

@PROLOGUE@
# The new texts are the current files with the project appended, made aside first (each file read
# through a handle that follows no link and opens no FIFO).
S=$(/usr/bin/mktemp -d /tmp/norba-conf.XXXXXX) || { echo NORBA_COPY_FAILED; exit 0; }
norba_record_private "$S"
{ norba_read "$HTTPD" 0 && cat <<'NORBA_EOF_LISTEN'

# NORBA wizard: @NAME@
@LISTEN@
NORBA_EOF_LISTEN
} > "$S/httpd" || { echo NORBA_COPY_FAILED; exit 0; }
{ norba_read "$VHOSTS" 0 && cat <<'NORBA_EOF_VHOST'

# NORBA wizard: @NAME@
@SUMMARY_LINE@
<VirtualHost *:@PORT@>
    DocumentRoot "@DOCROOT@"
    ServerName @SERVER_NAME@
    <Directory "@DOCROOT@">
        Options Indexes FollowSymLinks
        AllowOverride All
        Require all granted
    </Directory>
    ErrorLog "logs/@LOG_NAME@-error_log"
    CustomLog "logs/@LOG_NAME@-access_log" common
@PHP_HANDLER@
</VirtualHost>
NORBA_EOF_VHOST
} > "$S/vhosts" || { echo NORBA_COPY_FAILED; exit 0; }

# Both files are copied aside before either changes; the backups stay.
norba_back_up "$HTTPD" || { echo NORBA_BACKUP_FAILED; exit 0; }; BH=$B
norba_back_up "$VHOSTS" || { echo NORBA_BACKUP_FAILED; exit 0; }; BV=$B
norba_pause backup
norba_begin_journal "$HTTPD" "$BH" "$VHOSTS" "$BV" || { echo NORBA_BACKUP_FAILED; exit 0; }
norba_replace 0 "$S/httpd" "$HTTPD" install-0 || {
@RESTORE@
    norba_finish_restore NORBA_COPY_FAILED
    exit 0
}
norba_replace 1 "$S/vhosts" "$VHOSTS" install-1 || {
@RESTORE@
    norba_finish_restore NORBA_COPY_FAILED
    exit 0
}

# Only a configuration that passes Apache's syntax test is restarted; otherwise both files come
# back and Apache is left alone.
if norba_check_syntax; then
@RESTART_BLOCK@
else
@RESTORE@
    norba_finish_restore NORBA_CONFIGTEST_FAILED
fi
exit 0
