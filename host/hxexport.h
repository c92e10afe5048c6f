/*
 * hxexport.h - how the host library and the plug-ins name their exports.
 *
 * A plug-in exports exactly its entry plg1entd and its build identification
 * vxbld00, and imports the host calls; everything else stays inside the
 * library.  On ELF systems the plug-ins are compiled with hidden visibility
 * and the two exports are made visible; on Windows a DLL exports what is
 * marked dllexport, and a call into another DLL is best marked dllimport
 * (the address of an imported function is then the function's own, not a
 * stub's).  HX_BUILDING_HOST is defined while the host library itself is
 * compiled.
 */
#ifndef HXEXPORT_H
#define HXEXPORT_H

#if defined(_WIN32)
#define HX_EXPORT __declspec(dllexport)
#define HX_IMPORT __declspec(dllimport)
#else
#define HX_EXPORT __attribute__((visibility("default")))
#define HX_IMPORT
#endif

/* The host calls: exported by the host library, imported by everyone else. */
#ifdef HX_BUILDING_HOST
#define HXAPI HX_EXPORT
#else
#define HXAPI HX_IMPORT
#endif

#endif
