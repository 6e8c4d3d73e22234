# Reads CTest's LastTest.log and prints, for every test that did not pass, the lines of its output
# that say what failed: each GoogleTest failure with the lines after it, and any crash or timeout.
# A long run's console shows only its end; this puts the causes there.
function flush(   i, shown) {
    if (name == "" || result == "Test Passed." || result == "") { n = 0; return }
    print "---- " name " (" result ")"
    shown = 0
    for (i = 1; i <= n && shown < 80; i++) {
        if (lines[i] ~ /: Failure$/ || lines[i] ~ /^\[  FAILED  \]/ || lines[i] ~ /[Ee]rror|Timeout|Segmentation|Aborted|terminate/) {
            print lines[i]; shown++
            if (lines[i] ~ /: Failure$/)
                for (j = i + 1; j <= n && j <= i + 8 && lines[j] !~ /: Failure$|^\[/ && shown < 80; j++) { print lines[j]; shown++ }
        }
    }
    if (shown == 0)
        for (i = (n > 40 ? n - 39 : 1); i <= n; i++) print lines[i]
    n = 0
}
/^[0-9]+\/[0-9]+ Testing: / { flush(); name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); result = ""; inside = 0; next }
/^Output:$/ { inside = 1; next }
/^<end of output>$/ { inside = 0; next }
inside && /^-+$/ && n == 0 { next }
inside { lines[++n] = $0; next }
/^Test (Passed|Failed|Not Run)/ { if (result == "") result = $0 }
END { flush() }
