/* What both DLL hosts share: a tally of checks, and the x87 control word a
 * call must leave as it found it. One host includes it once. */
#ifndef TESKORIN_HOST_CHECKS_H
#define TESKORIN_HOST_CHECKS_H

#include <stdio.h>

static int passed, failed;

static void Check(int ok, const char* what, const char* name) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s (%s)\n", what, name);
    }
}

static unsigned short X87ControlWord(void) {
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

static void SetX87ControlWord(unsigned short cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

#endif /* TESKORIN_HOST_CHECKS_H */
