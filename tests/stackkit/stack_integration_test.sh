#!/bin/bash
# Integration test of the demo stack: lays out a stack in a temporary folder on
# free ports with stackkit/make-stack and drives it through its control script.
# Needs root (the servers drop to www-data and mysql); exits 77 otherwise.
set -u
export PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the stack integration test needs root (it starts Apache and MariaDB, which drop to their own users)"
    exit 77
fi

HERE=$(cd -P -- "$(dirname -- "$0")" && pwd)
MAKE_STACK=$HERE/../../stackkit/make-stack
[ -x "$MAKE_STACK" ] || { echo "FAIL: $MAKE_STACK is missing"; echo "0 passed, 1 failed"; exit 1; }

PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "PASS: $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL: $1${2:+ -- $2}"; }
# check NAME COMMAND...: passes when the command succeeds.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }
# check_eq NAME VALUE EXPECTED [OUTPUT shown on failure]
check_eq() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected '$3', got '$2'${4:+; output: $4}"; fi; }
check_ne() { if [ "$2" != "$3" ]; then pass "$1"; else fail "$1" "both are '$2'${4:+; output: $4}"; fi; }
check_has() { case $2 in *"$3"*) pass "$1" ;; *) fail "$1" "'$3' not in: $(printf '%s' "$2" | head -c 400)" ;; esac; }

TMP=$(mktemp -d /tmp/norba-stack-test.XXXXXX)
chmod 755 "$TMP" # the servers' users must be able to reach the stack
R=$TMP/stack
CTL=$R/norba
SOCK=$R/var/mysql/mysql.sock
LOG=$R/logs/error_log

# Pids of processes that run a program of the test stack (one find, however many processes run).
stack_pids() {
    local procs=(/proc/[0-9]*) found
    found=$(find "${procs[@]/%//exe}" -maxdepth 0 -lname "$R/*" -printf '%h\n' 2>/dev/null)
    [ -z "$found" ] || printf '%s\n' "${found//\/proc\//}"
}

# until_within SECONDS COMMAND...: whether the command succeeds before the deadline (asked again and again).
until_within() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}
no_stack_pids() { [ -z "$(stack_pids)" ]; }

cleanup() {
    local pids
    [ -x "$CTL" ] && "$CTL" stop > /dev/null 2>&1
    pids=$(stack_pids)
    if [ -n "$pids" ]; then
        # shellcheck disable=SC2086
        kill -TERM $pids 2>/dev/null
        until_within 60 no_stack_pids
        pids=$(stack_pids)
        # shellcheck disable=SC2086
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    fi
    [ -n "${LISTENER:-}" ] && kill "$LISTENER" 2>/dev/null
    rm -rf -- "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck disable=SC2016 # $1 is for the inner bash
answers() { timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" 2>/dev/null; }
closed() { ! answers "$1"; }
running() { pgrep -f "$1" > /dev/null; }
gone() { ! running "$1"; }

# Ports nobody listens on, reserved for this test while it runs.
# shellcheck source=../testmain/test_ports.sh
source "$HERE/../testmain/test_ports.sh"

# Body of a page; certificates are not checked (the stack's is self-signed).
fetch() {
    # shellcheck disable=SC2016 # a PHP program: its $ are PHP's
    timeout 15 php -r '
        $ctx = stream_context_create(["ssl" => ["verify_peer" => false, "verify_peer_name" => false],
                                      "http" => ["timeout" => 10]]);
        $body = @file_get_contents($argv[1], false, $ctx);
        if ($body === false) exit(1);
        echo $body;' "$1" 2>/dev/null
}

sql() { "$R/bin/mysql" -uroot -S "$SOCK" -N -B -e "$1" 2>&1; }

httpd_pid() { cat "$R/logs/httpd.pid" 2>/dev/null; }
mysqld_pids() { pgrep -f "$R/sbin/mysqld"; }

# The last "resuming normal operations" line of the error log that names PID.
resuming_line() { grep "resuming normal operations" "$LOG" 2>/dev/null | grep -F "[pid $1]" | tail -n 1; }
# Unix time of an error-log line's stamp (fraction of a second dropped).
stamp_of() { date -d "$(printf '%s\n' "$1" | sed -n 's/^\[\([^]]*\)\].*/\1/p' | sed 's/\.[0-9]*//')" +%s 2>/dev/null; }

# shellcheck disable=SC2015 # all four ports reserved, else it stops
norba_reserve_port HTTP && norba_reserve_port HTTPS && norba_reserve_port MYSQL && norba_reserve_port OTHER \
    || { echo "FAIL: no free ports"; echo "0 passed, 1 failed"; exit 1; }
echo "stack at $R, ports http $HTTP https $HTTPS mysql $MYSQL"

# --- a fresh stack ---------------------------------------------------------------
if "$MAKE_STACK" "$R" --http-port "$HTTP" --https-port "$HTTPS" --mysql-port "$MYSQL" > "$TMP/make1.log" 2>&1; then
    pass "make-stack lays out a new stack"
else
    fail "make-stack lays out a new stack" "$(tail -n 20 "$TMP/make1.log")"
    echo "$PASSED passed, $FAILED failed"; exit 1
fi

for f in norba bin/httpd sbin/mysqld bin/mysql; do
    check "$f is an executable file" test -f "$R/$f" -a -x "$R/$f" -a ! -L "$R/$f"
done
check "bin/httpd is a copy of Debian's apache2" cmp -s "$R/bin/httpd" /usr/sbin/apache2
for f in etc/httpd.conf etc/extra/httpd-vhosts.conf etc/extra/httpd-ssl.conf etc/my.cnf etc/php.ini \
         etc/ssl.crt/server.crt etc/ssl.key/server.key etc/norba/version lib/VERSION www/index.html \
         etc/extra/httpd-pages.conf www/dashboard/index.php; do
    check "$f exists" test -f "$R/$f"
done
for d in www/projects logs var/mysql/mysql; do check "$d/ exists" test -d "$R/$d"; done
check_eq "configuration is owned by root" "$(stat -c %U "$R/etc/httpd.conf")" root
check_eq "MySQL data is owned by mysql" "$(stat -c %U "$R/var/mysql/mysql")" mysql
check "httpd.conf listens on the HTTP port" grep -Eq "^Listen (127\.0\.0\.1:)?$HTTP\$" "$R/etc/httpd.conf"
check "httpd-ssl.conf listens on the HTTPS port" grep -Eq "^Listen (127\.0\.0\.1:)?$HTTPS( https)?\$" "$R/etc/extra/httpd-ssl.conf"
check "my.cnf names the MySQL port" grep -Eq "^port = $MYSQL\$" "$R/etc/my.cnf"
# shellcheck disable=SC2016 # $1 is for the inner bash
check "the vhosts file holds only comments" bash -c '! grep -Ev "^[[:space:]]*(#|$)" "$1"' _ "$R/etc/extra/httpd-vhosts.conf"
VERSION=$(cat "$R/etc/norba/version")
# shellcheck disable=SC2016 # $1 is for the inner bash
check "etc/norba/version is a dotted version" bash -c '[[ $1 =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]' _ "$VERSION"
check_eq "lib/VERSION begins with the stack version" "$(cut -d- -f1 "$R/lib/VERSION")" "$VERSION"
check_eq "certificate and key belong together" \
    "$(openssl x509 -in "$R/etc/ssl.crt/server.crt" -noout -pubkey 2>&1)" \
    "$(openssl pkey -in "$R/etc/ssl.key/server.key" -pubout 2>&1)"
# Made by mkcert (the stack's own authority) or openssl: the names are what both have in common.
check_has "certificate is for localhost" "$(openssl x509 -in "$R/etc/ssl.crt/server.crt" -noout -ext subjectAltName)" \
    "DNS:virtualhost, DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"

# --- start ---------------------------------------------------------------------
BEFORE=$(date +%s)
OUT=$("$CTL" start 2>&1); check_eq "start succeeds" "$?" 0 "$OUT"
check "pgrep -f finds ROOT/bin/httpd" running "$R/bin/httpd"
check "pgrep -f finds ROOT/sbin/mysqld" running "$R/sbin/mysqld"
PID1=$(httpd_pid)
check_eq "logs/httpd.pid names the stack's httpd" "$(readlink "/proc/${PID1:-0}/exe")" "$R/bin/httpd"
check_eq "the server's command name is httpd" "$(ps -p "${PID1:-0}" -o comm=)" httpd
check_has "Apache's workers run as www-data" "$(ps -o user= --ppid "${PID1:-0}")" www-data
check_eq "mysqld runs as mysql" "$(ps -o user= -p "$(mysqld_pids | head -n 1)")" mysql
check_has "a PHP page is served over HTTP" "$(fetch "http://127.0.0.1:$HTTP/info.php")" "sapi=apache2handler"
# Sessions, started as often as a busy phpMyAdmin does: none may fail (a start that tries to clear
# a folder the web user cannot list fails, and phpMyAdmin then refuses the login).
cat > "$R/www/sessions-test.php" <<'PHP'
<?php
$failed = 0;
set_error_handler(function ($no, $text) use (&$failed) { $failed++; echo "warning: $text\n"; return true; });
for ($i = 0; $i < 2000; $i++) {
    if (!session_start()) { $failed++; }
    $_SESSION['n'] = $i;
    session_write_close();
}
session_start();
session_destroy();
echo "session starts failed: $failed\n";
PHP
check_has "2000 session starts in a page all succeed" "$(fetch "http://127.0.0.1:$HTTP/sessions-test.php")" \
    "session starts failed: 0"
rm -f "$R/www/sessions-test.php"
check_has "the start page is served" "$(fetch "http://127.0.0.1:$HTTP/")" "NORBA"
check_eq "bin/mysql answers a query on the socket" "$(sql 'select 1')" 1
check "MySQL listens on its TCP port" answers "$MYSQL"

LINE=$(resuming_line "${PID1:-x}")
check "the start logs 'resuming normal operations' with [pid N]" test -n "$LINE"
# shellcheck disable=SC2016 # $1 is for the inner bash
check "the log line has a stamp with microseconds and year, and no thread id" bash -c \
    '[[ $1 =~ ^\[[A-Z][a-z]{2}\ [A-Z][a-z]{2}\ [\ 0-9][0-9]\ [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}\ [0-9]{4}\]\ \[[a-z_]+:notice\]\ \[pid\ [0-9]+\]\ AH00163:\  ]]' _ "$LINE"
STAMP=$(stamp_of "$LINE")
check "the stamp reads as the time of the start" test -n "$STAMP" -a "${STAMP:-0}" -ge "$BEFORE" -a "${STAMP:-0}" -le "$(date +%s)"
check_eq "the configuration dump names logs/error_log as the main log" \
    "$("$R/bin/httpd" -t -d "$R" -f "$R/etc/httpd.conf" -D PHP -D DUMP_RUN_CFG 2>/dev/null | sed -n 's/^Main ErrorLog: "\(.*\)"$/\1/p' | head -n 1)" \
    "$LOG"

OUT=$("$CTL" start 2>&1); check_eq "start while running succeeds" "$?" 0 "$OUT"
check_eq "start while running keeps the server" "$(httpd_pid)" "$PID1"

# --- restart and reload --------------------------------------------------------
SIZE=$(stat -c %s "$LOG"); BEFORE=$(date +%s)
OUT=$("$CTL" restartapache 2>&1); check_eq "restartapache succeeds" "$?" 0 "$OUT"
PID2=$(httpd_pid)
check_ne "restartapache leaves a new pid in logs/httpd.pid" "$PID2" "$PID1"
check "the new pid is a running httpd of the stack" test "$(readlink "/proc/${PID2:-0}/exe")" = "$R/bin/httpd"
NEWPART=$(tail -c +"$((SIZE + 1))" "$LOG")
check_has "the restart appends 'resuming normal operations' for the new pid" \
    "$(printf '%s\n' "$NEWPART" | grep 'resuming normal operations')" "[pid $PID2]"
STAMP=$(stamp_of "$(resuming_line "$PID2")")
check "the new line is stamped at the restart" test -n "$STAMP" -a "${STAMP:-0}" -ge "$BEFORE"
check_has "PHP is served after the restart" "$(fetch "http://127.0.0.1:$HTTP/info.php")" "sapi=apache2handler"

OUT=$("$CTL" reloadapache 2>&1); check_eq "reloadapache succeeds" "$?" 0 "$OUT"
check_eq "reloadapache keeps the main process" "$(httpd_pid)" "$PID2"
check_has "PHP is served after the reload" "$(fetch "http://127.0.0.1:$HTTP/info.php")" "sapi=apache2handler"
MPID=$(mysqld_pids | head -n 1)
OUT=$("$CTL" reloadmysql 2>&1); check_eq "reloadmysql succeeds" "$?" 0 "$OUT"
check_eq "reloadmysql keeps the server" "$(mysqld_pids | head -n 1)" "$MPID"

# --- SSL -----------------------------------------------------------------------
OUT=$("$CTL" enablessl 2>&1); check_eq "enablessl succeeds" "$?" 0 "$OUT"
check "enablessl creates etc/norba/startssl" test -f "$R/etc/norba/startssl"
check_has "Apache runs with -D SSL" "$(tr '\0' ' ' < "/proc/$(httpd_pid)/cmdline")" "-D PHP -D SSL"
check_has "a PHP page is served over HTTPS" "$(fetch "https://127.0.0.1:$HTTPS/info.php")" "sapi=apache2handler"
OUT=$("$CTL" disablessl 2>&1); check_eq "disablessl succeeds" "$?" 0 "$OUT"
check "disablessl removes etc/norba/startssl" test ! -e "$R/etc/norba/startssl"
check "the HTTPS port is closed after disablessl" closed "$HTTPS"
check_has "HTTP is served after disablessl" "$(fetch "http://127.0.0.1:$HTTP/info.php")" "sapi=apache2handler"
# SSL that cannot start must not leave Apache down.
mv "$R/etc/ssl.key/server.key" "$TMP/server.key"
OUT=$("$CTL" enablessl 2>&1); RC=$?
check_ne "enablessl without a key fails" "$RC" 0 "$OUT"
check_has "its first line names the cause" "$(printf '%s\n' "$OUT" | head -n 1)" "Apache failed to start: "
check "the failed enablessl leaves no startssl marker" test ! -e "$R/etc/norba/startssl"
check_has "HTTP is served after the failed enablessl" "$(fetch "http://127.0.0.1:$HTTP/info.php")" "sapi=apache2handler"
mv "$TMP/server.key" "$R/etc/ssl.key/server.key"

# --- a failing start is reported on the first line --------------------------------
cp "$R/etc/httpd.conf" "$TMP/httpd.conf.good"
echo "NotADirective on" >> "$R/etc/httpd.conf"
OUT=$("$CTL" restartapache 2>&1); RC=$?
check_ne "restartapache with a broken configuration fails" "$RC" 0
check_has "its first line names the cause" "$(printf '%s\n' "$OUT" | head -n 1)" "Apache failed to start: AH00526: Syntax error"
cp "$TMP/httpd.conf.good" "$R/etc/httpd.conf"
OUT=$("$CTL" startapache 2>&1); check_eq "startapache after the repair succeeds" "$?" 0 "$OUT"

# --- the interactive words, fed from a pipe ----------------------------------------
sql "create database norba_keep; create table norba_keep.t (v varchar(20)); insert into norba_keep.t values ('kept row')" > /dev/null
# The words put the client's option file (it holds the password) in TMPDIR.
mkdir -m 700 "$TMP/words-tmp"
OUT=$(TMPDIR=$TMP/words-tmp "$CTL" backup < /dev/null 2>&1); check_eq "backup succeeds" "$?" 0 "$OUT"
# shellcheck disable=SC2012 # the stack's own dump files, named by the stack
DUMP=$(ls "$R"/backup/*.sql 2>/dev/null | head -n 1)
check "backup writes a dump under backup/ with the databases" grep -q "kept row" "${DUMP:-/nonexistent}"
# Quotes, a backslash, a "#" and spaces must reach MySQL unchanged.
PW="it's a \"pass\\word\" #1"
OUT=$(printf 'y\n%s\n%s\n' "$PW" "$PW" | TMPDIR=$TMP/words-tmp "$CTL" security 2>&1); check_eq "security sets a root password" "$?" 0 "$OUT"
check_eq "backup and security leave no temporary files" "$(ls -A "$TMP/words-tmp")" ""
check_has "root without the password is refused" "$(sql 'select 1')" "Access denied"
check_eq "root with the new password gets in" "$(MYSQL_PWD=$PW sql 'select 1')" 1
OUT=$("$CTL" reloadmysql 2>&1); check_eq "reloadmysql succeeds with a root password" "$?" 0 "$OUT"
OUT=$("$CTL" stopmysql 2>&1 && "$CTL" startmysql 2>&1); check_eq "MySQL restarts with a root password" "$?" 0 "$OUT"

# --- the dashboard and phpMyAdmin ----------------------------------------------------
check_has "the dashboard page is served" "$(fetch "http://127.0.0.1:$HTTP/dashboard/")" "NORBA dashboard"
check_has "the dashboard names the stack's version" "$(fetch "http://127.0.0.1:$HTTP/dashboard/")" "$VERSION"
# phpMyAdmin's cookie login, as a browser sends it: the login page's token and session, then the form.
pma_login() { # USER PASSWORD: prints the page phpMyAdmin shows after the login
    local jar=$TMP/pma-jar page token session
    rm -f "$jar"
    page=$(curl -s -m 20 -c "$jar" -b "$jar" "http://127.0.0.1:$HTTP/phpmyadmin/")
    token=$(printf '%s' "$page" | grep -o 'name="token" value="[^"]*"' | head -n 1 | sed 's/.*value="//; s/"$//')
    session=$(printf '%s' "$page" | grep -o 'name="set_session" value="[^"]*"' | head -n 1 | sed 's/.*value="//; s/"$//')
    curl -s -m 20 -c "$jar" -b "$jar" -L -o - --data-urlencode "pma_username=$1" --data-urlencode "pma_password=$2" \
        --data-urlencode server=1 --data-urlencode "token=$token" --data-urlencode "set_session=$session" \
        --data-urlencode route=/ "http://127.0.0.1:$HTTP/phpmyadmin/index.php"
}
check_eq "phpMyAdmin's login page answers 200" \
    "$(curl -s -m 20 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$HTTP/phpmyadmin/")" 200
# What phpMyAdmin says went wrong: the text of its alerts, without their markup.
pma_alerts() { printf '%s' "$1" | tr '\n' ' ' | grep -o 'class="alert[^"]*"[^>]*>.\{0,600\}' | sed 's/<[^>]*>//g; s/  */ /g' | head -n 5; }
PAGE=$(pma_login root "$PW")
case $PAGE in
    *root@localhost*) pass "phpMyAdmin logs in to the stack's MariaDB" ;;
    *) fail "phpMyAdmin logs in to the stack's MariaDB" "its alerts: $(pma_alerts "$PAGE"); page: $(printf '%s' "$PAGE" | head -c 300)" ;;
esac
PAGE=$(pma_login root "not $PW")
check_has "phpMyAdmin shows its login form again after a wrong password" "$PAGE" "pma_username"
# shellcheck disable=SC2016 # $1 is for the inner bash
check "a wrong password does not log in" bash -c '! grep -qF "root@localhost" <<< "$1"' _ "$PAGE"

# --- make-stack again keeps what exists ---------------------------------------------
echo "# kept by the test" >> "$R/etc/extra/httpd-vhosts.conf"
SUM=$(sha256sum < "$R/etc/httpd.conf")
if "$MAKE_STACK" "$R" --http-port "$OTHER" > "$TMP/make2.log" 2>&1; then
    pass "make-stack runs again on an existing stack"
else
    fail "make-stack runs again on an existing stack" "$(tail -n 20 "$TMP/make2.log")"
fi
check "an edited configuration file is kept" grep -q "kept by the test" "$R/etc/extra/httpd-vhosts.conf"
check_eq "httpd.conf is not rewritten (other port given)" "$(sha256sum < "$R/etc/httpd.conf")" "$SUM"
check_eq "a database made earlier is kept" "$(MYSQL_PWD=$PW sql 'select v from norba_keep.t')" "kept row"
check_eq "the root password is kept" "$(MYSQL_PWD=$PW sql 'select 1')" 1
check_has "Apache still serves after make-stack" "$(fetch "http://127.0.0.1:$HTTP/info.php")" "sapi=apache2handler"

# --- words and failures -------------------------------------------------------------
"$CTL" bogus > "$TMP/out" 2> "$TMP/err"; RC=$?
check_eq "an unknown word exits 64" "$RC" 64
check_has "an unknown word prints usage on stderr" "$(cat "$TMP/err")" "usage:"

# --- stop ------------------------------------------------------------------------
OUT=$("$CTL" stop 2>&1); check_eq "stop succeeds" "$?" 0 "$OUT"
check "no httpd of the stack is left" gone "$R/bin/httpd"
check "no mysqld of the stack is left" gone "$R/sbin/mysqld"
check "logs/httpd.pid is gone" test ! -e "$R/logs/httpd.pid"
check "the HTTP port is closed" closed "$HTTP"
OUT=$("$CTL" stop 2>&1); check_eq "stop while stopped succeeds" "$?" 0 "$OUT"

# MySQL cannot bind a port that is taken: the start must fail and say why.
php -S "127.0.0.1:$MYSQL" -t "$TMP" > /dev/null 2>&1 &
LISTENER=$!
until_within 120 answers "$MYSQL"
OUT=$("$CTL" startmysql 2>&1); RC=$?
check_ne "startmysql on a taken port fails" "$RC" 0
check_has "its first line names the cause" "$(printf '%s\n' "$OUT" | head -n 1)" "MySQL failed to start: "
check_has "the cause is the taken port" "$(printf '%s\n' "$OUT" | head -n 1)" "Address already in use"
kill "$LISTENER" 2>/dev/null; wait "$LISTENER" 2>/dev/null; LISTENER=
check "no mysqld is left after the failed start" gone "$R/sbin/mysqld"

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
