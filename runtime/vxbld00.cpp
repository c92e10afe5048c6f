/*
 * vxbld00.cpp - build identification: 18 info strings and 17 comment strings,
 * each list ended by a null pointer.
 */
#include "qelframe.h"

#ifndef QEL_BUILD_USER
#define QEL_BUILD_USER "qel"
#endif

namespace {

const char *const kInfo[] = {
    __DATE__,                       /* build date */
    __TIME__,                       /* build time */
    "runtime/vxbld00.cpp",          /* build-information source */
    "",
    "lx8664", "li6263",             /* target platform codes */
    QEL_BUILD_USER,                 /* build user */
    "6.1",                          /* operating system release */
    "#1 SMP",                       /* operating system version */
    "Linux",                        /* operating system name */
    "buildhost",                    /* build host */
#if defined(__s390x__)
    "s390x",
#elif defined(__sparc__) && defined(__arch64__)
    "sparc64",
#elif defined(__sparc__)
    "sparc",
#elif defined(__i386__)
    "i686",
#else
    "x86_64",
#endif
    "lx8664", "li6263",             /* target platform codes */
    "1",                            /* build number */
    "el",                           /* application code */
    "0001",                         /* build serial number */
    "level200",                     /* build level */
    nullptr};

const char *const kComments[] = {
    "compiler: c++ (C++20)",
    "options: -Wall -Wextra -Wshadow",
    "options: -fPIC -fvisibility=hidden",
    "options: -O2 -g",
    "macros: none",
    "***************************************************************",
    "*  Group-wide table plug-ins for the monitoring data server.  *",
    "*  Confidential and proprietary to their owners.              *",
    "*  All rights reserved.                                       *",
    "*  No part of this module may be copied or distributed        *",
    "*  without the written permission of its owners.              *",
    "***************************************************************",
    "generated build information",
    "one list per build",
    "info: 18 strings",
    "comments: 17 strings",
    "end of remarks",
    nullptr};

static_assert(sizeof kInfo / sizeof kInfo[0] == 19 && sizeof kComments / sizeof kComments[0] == 18);

const qel::BuildValues kValues = {18, 17, const_cast<const char **>(kInfo), const_cast<const char **>(kComments)};

} // namespace

QEL_EXPORT void vxbld00(void **values)
{
    *values = const_cast<qel::BuildValues *>(&kValues);
}
