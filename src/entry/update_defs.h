/*
 * Fixed values shared by the units of the update program: item bits, the
 * update request, result codes, fixed paths and limits. Every path or limit
 * that more than one unit uses is defined here and nowhere else.
 */
#ifndef UPDATE_DEFS_H
#define UPDATE_DEFS_H

#include <stdint.h>

#define UPDATE_VERSION "v2.01"

#ifndef UPDATE_DEFAULT_PASSWORD
#define UPDATE_DEFAULT_PASSWORD "qzvep"
#endif
#define UPDATE_DEFAULT_USER "admin"
/* Shown instead of a password wherever a command line or the request is logged. */
#define UPDATE_PASSWORD_MASK "******"

/* Result codes of the update program. External exit statuses (1..255) pass unchanged. */
#define UPDATE_OK 0
#define UPDATE_ERR (-1)
#define UPDATE_ERR_VERSION (-2) /* installed version unreadable, or package not newer */
#define UPDATE_ERR_BOARD (-3)   /* board type not in the compatibility list */
#define UPDATE_ERR_CRC (-4)     /* package checksum mismatch */
#define UPDATE_ERR_STALLED (-5) /* no progress for UPDATE_WATCH_MAX_IDLE polls */

/* Exit statuses of the process as the caller sees them: the entry returns the
 * result code, and only its low eight bits leave the process. */
#define UPDATE_EXIT_STATUS(iCode) ((iCode)&0xff)
#define UPDATE_EXIT_OK UPDATE_EXIT_STATUS(UPDATE_OK)
#define UPDATE_EXIT_ERR UPDATE_EXIT_STATUS(UPDATE_ERR)             /* 255 */
#define UPDATE_EXIT_VERSION UPDATE_EXIT_STATUS(UPDATE_ERR_VERSION) /* 254 */
#define UPDATE_EXIT_BOARD UPDATE_EXIT_STATUS(UPDATE_ERR_BOARD)     /* 253 */
#define UPDATE_EXIT_CRC UPDATE_EXIT_STATUS(UPDATE_ERR_CRC)         /* 252, checksum or signature */
#define UPDATE_EXIT_STALLED UPDATE_EXIT_STATUS(UPDATE_ERR_STALLED) /* 251 */

/* Update item bits: the board's supported-item mask and the request's item set. */
#define UPDATE_ITEM_KERNEL 0x0001u
#define UPDATE_ITEM_PROGRAM 0x0002u
#define UPDATE_ITEM_UBOOT 0x0004u
#define UPDATE_ITEM_CONFIG 0x0008u
#define UPDATE_ITEM_LOGO 0x0010u
#define UPDATE_ITEM_ACTIVEX 0x0020u
#define UPDATE_ITEM_UPDATER 0x0040u
#define UPDATE_ITEM_OEM 0x0080u
#define UPDATE_ITEM_SLAVE_UBOOT 0x0100u
#define UPDATE_ITEM_SLAVE_KERNEL 0x0200u
#define UPDATE_ITEM_SLAVE_PROGRAM 0x0400u
#define UPDATE_ITEM_TVCONFIG 0x0800u
#define UPDATE_ITEM_ALL 0x00a3u /* kernel, program, activex, oem */
#define UPDATE_ITEM_BITS 12     /* bit numbers 0..11 have a per-item name */

/* InfoType: which information a request with an empty item set asks for. */
#define INFO_TYPE_INNER 0
#define INFO_TYPE_VERSION 20
#define INFO_TYPE_HELP 30

/* TransType: how the package is obtained. 2 and 4 are never parsed but accepted. */
#define TRANS_TYPE_TFTP 0
#define TRANS_TYPE_FTP 1
#define TRANS_TYPE_LOCAL 3
#define TRANS_TYPE_TFTP_ALT 4
#define TRANS_TYPE_CLOUD 5
#define TRANS_TYPE_MAX 5

/* Text buffer sizes used across units. */
#define UPDATE_NAME_LEN 32  /* server, user, password */
#define UPDATE_PATH_LEN 512 /* paths, command lines, parameter texts */
#define UPDATE_URL_LEN 256
#define UPDATE_VERSION_LEN 128
#define UPDATE_LINE_LEN 256 /* one line of a probe command's output */

typedef struct
{
    uint16_t UpdateType;
    uint16_t InfoType;
    uint16_t TransType;
    uint16_t ForceFlag;
    uint16_t RebootFlag;
    uint16_t DebugFlag;
    uint16_t PathFlag;
    uint16_t CheckFlag;
    uint16_t FixFlag;
    uint16_t FixValue;
    char szRemote[UPDATE_NAME_LEN];
    char szUser[UPDATE_NAME_LEN];
    char szPassword[UPDATE_NAME_LEN];
    char szPath[UPDATE_PATH_LEN];
    char szUrl[UPDATE_URL_LEN];
} UPDATE_REQUEST_S;

/* Progress scale: 0..100 percent, UPDATE_RATE_FAILED on failure. */
#define UPDATE_RATE_DONE 100u
#define UPDATE_RATE_FAILED 101u

/* Watch loop of the update run. */
#define UPDATE_WATCH_PERIOD_SEC 1
#define UPDATE_WATCH_MAX_IDLE 600 /* the 601st poll without a new highest rate ends the wait */

/* Fixed files and directories. */
#define UPDATE_LOG_FILE "/var/log/update.log"
#define UPDATE_RECORD_FILE "/var/runtime/log/update_record.log"
#define UPDATE_TMP_DIR "/tmp"
#define UPDATE_PACKET_NAME "Program.bin"
#define UPDATE_TMP_PACKET "/tmp/Program.bin"
/* The source (URL) "/tmp/Program.bin" was downloaded from, written by the
 * download itself; a copy without it was not fetched by this program. */
#define UPDATE_TMP_PACKET_SRC "/tmp/.Program.bin.src"
#define UPDATE_MEM_UPDATE "/tmp/memupdate"
#define UPDATE_TMP_BUSYBOX "/tmp/busybox"
#define UPDATE_TMP_UPDATE "/tmp/update"
#define UPDATE_SYS_BUSYBOX "/bin/busybox"
#define UPDATE_CUSTOM_ZIP "/tmp/custom.zip"
#define UPDATE_PS_RESULT "/tmp/psResult"
#define UPDATE_RATE_FILE "/tmp/update_rate.log"
#define UPDATE_DOWNLOAD_FILE "/tmp/download_stat.log"
#define UPDATE_OEM_DIR "/tmp/oem"
#define UPDATE_SELF_EXE "/proc/self/exe"
#define UPDATE_SELF_PATH_LEN 64 /* a program path of 64 characters or more cannot be used */
#define UPDATE_VERSION_FILE "/program/.version"
#define UPDATE_VERSION_FILE_ROOT "/.version"
#define UPDATE_PROC_BOARD_TYPE "/proc/board_type"
#define UPDATE_PROC_UBOOT_REV "/proc/uboot_rev"
#define UPDATE_PROC_CMDLINE "/proc/cmdline"
#define UPDATE_PROC_MOUNTS "/proc/mounts"
#define UPDATE_PROC_MTD "/proc/mtd"
#define UPDATE_PROC_ENV "/proc/env"
#define UPDATE_PROC_RESET "/proc/rmc/test"
#define UPDATE_PROC_PID_STATUS "/proc/%ld/status" /* with a process id */
#define UPDATE_TMP_REBOOT "/tmp/reboot"
#define UPDATE_DEVCAP_FILE "/var/devcap/devcap.xml"
#define UPDATE_CFGINFO_FILE "/tmp/cfginfo.txt"
#define UPDATE_NVRAM_DEV "/dev/hal_nvram"
#define UPDATE_RUNTIME_DIR "/var/runtime"
#define UPDATE_NANDWRITE "/usr/sbin/nandwrite"
#define UPDATE_NANDWRITE_MBOOT "/usr/sbin/nandwrite_mboot"
#define UPDATE_UBIUPDATEVOL "/usr/sbin/ubiupdatevol"
#define UPDATE_MMCWRITE "/var/cmdtmp/mmcwrite"

/* Installed inner versions of the two product lines whose model files move
 * and whose boot environment may need new checksums; compared over their
 * first 15 characters. */
#define UPDATE_PRODUCT_LINE_A "KDPWV520R007B02"
#define UPDATE_PRODUCT_LINE_B "KDPXV520R002B14"
#define UPDATE_PRODUCT_LINE_LEN 15

/* Transfer of the package and of single images. */
#define UPDATE_TFTP_BLOCK 8192
#define UPDATE_FETCH_TRIES 3
#define UPDATE_WRITE_TRIES 10
/* Drops a failed download: the partial package copy and its status file. */
#define UPDATE_RM_DOWNLOAD_CMD                                                                     \
    "rm -rf " UPDATE_TMP_PACKET " " UPDATE_DOWNLOAD_FILE " " UPDATE_TMP_PACKET_SRC

#endif
