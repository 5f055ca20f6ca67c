/*
 * Files at fixed names in shared directories such as /tmp, where another
 * user of the device may have put a file, a link or a directory first. The
 * program makes what it writes or runs there itself, and trusts a file it
 * did not just make only when it is "ours": a regular file owned by the
 * user the program runs as (root on the recorder), with a single name, that
 * no one else may write.
 */
#ifndef UPDATE_FILE_H
#define UPDATE_FILE_H

#include <stdio.h>
#include <sys/types.h>

/* Modes of what the program makes there: read by others, written by it alone. */
#define UPDATE_FILE_MODE 0644 /* records, copies, archives */
#define UPDATE_EXEC_MODE 0755 /* programs it runs */
#define UPDATE_DIR_MODE 0755

/* Frees the name: a file or link there is removed, another user's
 * directory is moved aside into a new directory of ours beside it
 * (PATH.aside.XXXXXX). 0, or -1 with errno (e.g. a directory of ours). */
int UPDATE_FileFree(const char *pszPath);

/* Opens a file that another user may have put at pszPath, for reading: only
 * a regular file, examined with lstat first and checked again on the
 * descriptor; a link is not followed and a FIFO or a device is not opened
 * (O_NOFOLLOW|O_NONBLOCK). The descriptor (close-on-exec, blocking), or -1
 * with errno (ELOOP for a link, EPERM for anything but a regular file, both
 * with one log line saying it is not read; the system's error otherwise). */
int UPDATE_FileOpenRead(const char *pszPath);

/* Makes pszPath afresh: a new file is created under a random name in the
 * same directory ("DIR/.NAME.XXXXXXXX", O_CREAT|O_EXCL|O_NOFOLLOW) with
 * exactly uiMode (the umask does not apply) and renamed onto pszPath, which
 * replaces whatever file or link held the name in one step (another user's
 * directory there is moved aside, UPDATE_FileFree). Returns a descriptor open
 * for writing (close-on-exec), or -1 (one log line when the name could not
 * be taken). */
int UPDATE_FileCreate(const char *pszPath, mode_t uiMode);

/* pszPath replaced whole by a file of ulLen bytes of pData and uiMode:
 * written under a random name beside it (as UPDATE_FileCreate, iFlags may add
 * O_SYNC) and renamed onto the name once complete, so that a reader of the
 * name sees the old content or the new, never a part. 0; -1 with errno when
 * the file cannot be made or take the name (logged as UPDATE_FileCreate
 * does); UPDATE_FILE_WRITE_FAILED with errno when writing it failed. */
#define UPDATE_FILE_WRITE_FAILED (-2)
int UPDATE_FileReplace(const char *pszPath, const void *pData, size_t ulLen, int iFlags,
                       mode_t uiMode);

/* UPDATE_FileCreate, closed at once: the name is held by a file of ours that
 * a device tool or a shell redirection then fills. 0 or -1. */
int UPDATE_FileReserve(const char *pszPath, mode_t uiMode);

/* Opens pszPath for writing without following a link. A file of ours is
 * opened as it is; with O_TRUNC in iFlags it is emptied only after that
 * check. Anything else at the name is replaced as by UPDATE_FileCreate.
 * iFlags may add O_TRUNC, O_APPEND, O_SYNC. Descriptor or -1. */
int UPDATE_FileOpenWrite(const char *pszPath, int iFlags, mode_t uiMode);

/* UPDATE_FileOpenWrite as a stream: appending with O_APPEND in iFlags,
 * writing otherwise. Null when the name cannot be opened. */
FILE *UPDATE_FileOpenWriteStream(const char *pszPath, int iFlags, mode_t uiMode);

/* Copies the rest of the file open at iIn into pszDst made as by
 * UPDATE_FileCreate with uiMode; the copy takes the name once complete. 0,
 * or -1 with errno; a failed copy leaves no pszDst. */
int UPDATE_FileCopyFd(int iIn, const char *pszDst, mode_t uiMode);

/* The same from the file pszSrc (opened by UPDATE_FileOpenRead). */
int UPDATE_FileCopy(const char *pszSrc, const char *pszDst, mode_t uiMode);

/* Makes pszLink afresh as a link of ours to pszTarget: made under a random
 * name beside it and renamed onto it, as UPDATE_FileCreate. 0 or -1. */
int UPDATE_FileLink(const char *pszTarget, const char *pszLink);

/* The same with a hard link: pszLink becomes a second name of pszTarget. */
int UPDATE_FileHardLink(const char *pszTarget, const char *pszLink);

/* How UPDATE_FilePut puts a file at a name. */
#define UPDATE_PUT_COPY 0 /* a copy made afresh */
#define UPDATE_PUT_LINK 1 /* a link of ours */

/* The shell line a copy or a link stands for in the messages that report
 * it: "cp  -f SRC DST" (SRC quoted) or "ln -s SRC DST". The program runs
 * neither line: it copies and links itself. -1 when it does not fit. */
int UPDATE_FileCmdText(int iHow, const char *pszSrc, const char *pszDst, char *pszCmd,
                       size_t ulSize);

/* Puts pszSrc at pszDst (UPDATE_PUT_COPY with uiMode, or UPDATE_PUT_LINK)
 * and leaves its shell line (UPDATE_FileCmdText) in pszCmd for the caller's
 * message. 0, or -1 (also when the line does not fit: nothing is done). */
int UPDATE_FilePut(int iHow, const char *pszSrc, const char *pszDst, mode_t uiMode, char *pszCmd,
                   size_t ulSize);

/* 1 when the file open at iFd is the one pszPath names and no one but root
 * (or the user the program runs as) can change it until the run ends: a
 * regular file of ours that group and others may not write, with one name
 * (or with every name in its own directory, as the link a hand-over keeps
 * beside the package), reached through directories of root's or ours that
 * group and others may not write, or that are sticky, and through no link.
 * What was verified there is then what every later open by name reads. */
int UPDATE_FileSealed(int iFd, const char *pszPath);

/* 1 when both names lead to the same file (device and inode; a link is not
 * followed), else 0. */
int UPDATE_FileSame(const char *pszA, const char *pszB);

/* 1 when pszPath is a file of ours (a link of ours to such a file counts,
 * as made by "ln -s"); 0 otherwise. When something else is there it logs
 * one line saying that it is not used. */
int UPDATE_FileTrusted(const char *pszPath);

/* A status file in a shared directory opened for reading only when this
 * program can have written it: a regular file (the last path component not a
 * link) owned by the user the program runs as and writable by nobody else.
 * The descriptor, or -1 with *piForeign 1 when the file is there but fails
 * that test, 0 when it cannot be opened at all. */
int UPDATE_OpenOwnFile(const char *pszPath, int *piForeign);

/* Makes pszPath a directory of ours with mkdir(2) and uiMode, or accepts
 * the one there when it is ours and no one else may write it. 0, or -1 with
 * a log line (a link, a file, or a directory of another user). */
int UPDATE_DirCreate(const char *pszPath, mode_t uiMode);

#endif
