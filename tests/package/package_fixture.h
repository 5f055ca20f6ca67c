/*
 * Shared helpers of the package tests: a private scratch directory with
 * whole-file reads and writes, and fixed pseudo-random data.
 */
#ifndef PACKAGE_FIXTURE_H
#define PACKAGE_FIXTURE_H

#include "common/random_bytes.h"
#include "common/temp_dir.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

typedef TEST_TempDir ScratchDir;

#endif
