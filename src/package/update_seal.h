/*
 * What is checked is what is used until the run ends. A package, or a single
 * image, is used where it lies only when it lies in RAM and no one but root
 * can change it there (UPDATE_FileSealed); otherwise the program makes its
 * own copy in /tmp, and that copy is what is checked and used. Every later
 * step opens the file by name again: only such a file gives it the bytes
 * that were checked.
 */
#ifndef UPDATE_SEAL_H
#define UPDATE_SEAL_H

#define UPDATE_SEAL_MODE 0600 /* the program's own copy */

/* Copies the file open at iFd (pszSrc, for the messages) into pszCopy made
 * afresh, when /tmp has room for it; logs "update relocate SRC -> COPY". A
 * copy at "/tmp/Program.bin" drops the download's source record. 0, or -1
 * with a log line. */
int UPDATE_SealCopy(int iFd, const char *pszSrc, const char *pszCopy);

/* pszPath (a UPDATE_PATH_LEN buffer) used in place, or copied to pszCopy by
 * UPDATE_SealCopy and then naming the copy. A file at pszCopy itself that
 * may not be used is read before its name is freed for the copy. 0 or -1. */
int UPDATE_SealFile(char *pszPath, const char *pszCopy);

/* UPDATE_SealFile of a package, with "/tmp/Program.bin" as the copy. */
int UPDATE_SealPacket(char *pszBinFile);

/* The directory (UPDATE_PATH_LEN bytes) an updater is relaunched on, whose
 * "Program.bin" is the very file pszBinFile names: the package's directory
 * (UPDATE_CheckBinFile) when the package may be used in place and that
 * directory's "Program.bin" is it; otherwise "/tmp", after the package was
 * copied to "/tmp/Program.bin". 0, or the failing status with a log line. */
int UPDATE_SealHandOverDir(const char *pszBinFile, char *pszDir);

#endif
