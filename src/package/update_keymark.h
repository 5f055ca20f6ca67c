/*
 * The marker of the keys a build trusts: a fixed tagged text the program
 * carries (update_trust.cpp, update_trust_none.cpp), so that the package
 * maker can tell from the updater a package carries, without running it,
 * whether a device that runs that updater will check the next package's
 * signature, and against which keys:
 *
 *   "@(#)update-trusted-keys:" "none" ";"            a build without keys
 *   "@(#)update-trusted-keys:" ID "," ID ... ";"     the key ids it trusts,
 *                                                    16 lower-case hex digits each
 */
#ifndef UPDATE_KEYMARK_H
#define UPDATE_KEYMARK_H

#define UPDATE_KEYMARK_TAG "@(#)update-trusted-keys:"
#define UPDATE_KEYMARK_NONE "none"
#define UPDATE_KEYMARK_SEP ","
#define UPDATE_KEYMARK_END ";"

#endif
