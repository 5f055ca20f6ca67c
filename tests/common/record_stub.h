/* The recording stub of the sandboxed tests: a script whose interpreter is
 * the sandbox's own binary, so each run of it is recorded in the calls log
 * (SANDBOX_Calls) and exits with the code SANDBOX_SetExitCodes chose. Put
 * it in place of a device tool with SANDBOX_WriteFile(PATH, TEST_RECORD_STUB,
 * 0755). */
#ifndef TESTS_RECORD_STUB_H
#define TESTS_RECORD_STUB_H

#include "sandbox/sandbox_base.h"

#define TEST_RECORD_STUB "#!" SANDBOX_SELF " --record\n"

#endif
