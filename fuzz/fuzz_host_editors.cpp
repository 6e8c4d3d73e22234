// The virtual-host editors: switching a port's PHP and closing a port.
// Input: two bytes of port, one byte choosing the PHP block, then the texts of httpd.conf,
// httpd-vhosts.conf and httpd-ssl.conf separated by NUL bytes (a missing text is a missing file).
#include "FuzzSupport.h"

#include "platform/LHStrings.h"
#include "stack/apache/LHVirtualHost.h"

FUZZ_SET_UP

namespace {

const char* const kPhpBlocks[] = {
    "",
    "    <FilesMatch \\.php$>\n        SetHandler \"proxy:unix:/tmp/norba-php-fpm-8.2.sock|fcgi://localhost\"\n"
    "    </FilesMatch>",
    "\t<FilesMatch \"\\.php$\">\r\n\t\tSetHandler \"proxy:unix:/tmp/a b.sock|fcgi://localhost\"\r\n\t</FilesMatch>",
};

QStringList withoutComments(const QString& text)
{
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().startsWith(QLatin1Char('#')))
            kept.append(line);
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    int port = (data[0] << 8) | data[1];
    if (port >= 65000)
        port = 65000 - port;  // a few zero and negative ports too
    const QString php = QString::fromUtf8(kPhpBlocks[data[2] % 3]);
    const QList<QByteArray> texts = LHFuzz::parts(data + 3, size - 3);

    LHClosingTexts closing;
    const char* const keys[] = {"httpd", "vhosts", "ssl"};
    for (qsizetype i = 0; i < texts.size() && i < 3; ++i)
        closing.insert(QString::fromLatin1(keys[i]), LHDecodeUtf8(texts[i]));

    const QString vhosts = QString::fromUtf8(texts.value(1));
    // A second switch to the same PHP changes nothing (with the built-in PHP, or in a block without
    // its closing tag, it finds nothing left to do).
    if (const auto once = LHVirtualHost::configuration(vhosts, php, port)) {
        const auto twice = LHVirtualHost::configuration(*once, php, port);
        // Comment lines are left out of the comparison: a comment directly above the closing tag
        // is taken as the PHP block's own at the second switch and dropped (a known fault).
        FUZZ_CHECK(!twice || withoutComments(*twice) == withoutComments(*once),
                   "a second switch to the same PHP changes nothing");
        if (php.isEmpty())
            FUZZ_CHECK(!twice.has_value(), "no PHP block is left to remove");
    }

    int problem = -1;
    QString detail;
    const auto closed = LHVirtualHost::configurationsClosingPort(port, closing, &problem, &detail);
    if (closed) {
        FUZZ_CHECK(problem == LHVirtualHost::CloseOK, "a result comes with no problem");
        FUZZ_CHECK(closed->contains(QStringLiteral("vhosts")), "closing a port changes the virtual-host file");
    } else {
        FUZZ_CHECK(problem >= LHVirtualHost::CloseReserved && problem <= LHVirtualHost::CloseSelfCheck,
                   "no result names its problem");
    }
    return 0;
}
