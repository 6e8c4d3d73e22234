// Shell quoting: the quoted word, read back by the shell's quoting rules, is the text again.
#include "FuzzSupport.h"

#include "foundation/LHTaskRunner.h"

FUZZ_SET_UP

namespace {

// The POSIX shell's reading of one word made of single-quoted runs and backslash escapes.
std::optional<QString> shellWord(const QString& word)
{
    QString out;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype end = word.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return std::nullopt;  // unterminated
            out += word.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 >= word.size())
                return std::nullopt;
            out += word[++i];
        } else {
            return std::nullopt;  // an unquoted character the shell might read otherwise
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = LHFuzz::text(data, size);
    const QString quoted = LHShellQuote(text);
    FUZZ_CHECK(quoted.startsWith(QLatin1Char('\'')) && quoted.endsWith(QLatin1Char('\'')) && quoted.size() >= 2,
               "one single-quoted word");
    const std::optional<QString> read = shellWord(quoted);
    FUZZ_CHECK(read.has_value(), "the word reads as quoted text only");
    FUZZ_CHECK(*read == text, "the shell reads the text back unchanged");
    return 0;
}
