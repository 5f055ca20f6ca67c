/*
 * What upd_sandbox and the test helpers agree on: the sandbox's own
 * directory, the files in it, the exit statuses, and the check that tells
 * a process whether it runs inside a sandbox.
 */
#ifndef SANDBOX_BASE_H
#define SANDBOX_BASE_H

/* The sandbox's own state lives on its private tmpfs over /run. */
#define SANDBOX_DIR "/run/upd_sandbox"
#define SANDBOX_MARKER SANDBOX_DIR "/marker"
#define SANDBOX_SELF SANDBOX_DIR "/upd_sandbox" /* read-only bind of the binary */
#define SANDBOX_EXIT_DIR SANDBOX_DIR "/exit"    /* one file per stub name */
#define SANDBOX_OUT_DIR SANDBOX_DIR "/out"      /* --out DIR, or a private dir */
#define SANDBOX_CALLS_NAME "calls.log"
#define SANDBOX_REBOOT_NAME "reboot.log"
#define SANDBOX_CALLS_LOG SANDBOX_OUT_DIR "/" SANDBOX_CALLS_NAME
#define SANDBOX_REBOOT_LOG SANDBOX_OUT_DIR "/" SANDBOX_REBOOT_NAME

/* Name of the sandbox's init as /proc/1/comm shows it. */
#define SANDBOX_INIT_NAME "upd_sandbox"

/* Exit statuses of upd_sandbox besides the command's own. */
#define SANDBOX_EXIT_SKIP 77    /* no namespaces for this user: skip the test */
#define SANDBOX_EXIT_SETUP 125  /* bad usage, or the sandbox could not be set up */
#define SANDBOX_EXIT_NOEXEC 126 /* the command exists but cannot be run */
#define SANDBOX_EXIT_NOCMD 127  /* the command was not found */
#define SANDBOX_EXIT_REBOOT 199 /* the sandbox ended by a reboot (no signal status is 199) */

/* 1 when the caller runs inside a sandbox: the marker exists (its init
 * writes it last, on the sandbox's own tmpfs) and process 1 is our init. */
int SANDBOX_Inside(void);

#endif
