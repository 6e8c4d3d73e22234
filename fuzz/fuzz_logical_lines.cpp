// Apache logical lines: every physical line belongs to exactly one logical line, in order.
#include "FuzzSupport.h"

#include "stack/apache/LHLogicalLines.h"

FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList physical = LHFuzz::text(data, size).split(QLatin1Char('\n'));
    const QList<LHLogicalLine> logical = LHLogicalLines(physical);
    // The index of the first physical line not yet covered by a logical line.
    qsizetype next = 0;
    for (const LHLogicalLine& line : logical) {
        FUZZ_CHECK(line.first == next, "logical lines follow each other without a gap");
        FUZZ_CHECK(line.last >= line.first && line.last < physical.size(), "a logical line lies inside the file");
        FUZZ_CHECK(line.kind >= LHLogicalLine::Other && line.kind <= LHLogicalLine::Hidden, "a known kind");
        // A joined line's kind must match what the kind function says of its joined text.
        FUZZ_CHECK(line.kind == LHLogicalLineKind(line.text), "the kind is the kind of the text");
        if (line.first == line.last)
            FUZZ_CHECK(line.text == physical[line.first], "a single line is its own text");
        next = line.last + 1;
        LHCloseTrim(line.text);
    }
    // For example, three physical lines joined as one logical line spanning 0 to 2 leave next at
    // 3, which equals the count.
    FUZZ_CHECK(next == physical.size(), "every physical line is covered");
    return 0;
}
