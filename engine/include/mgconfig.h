/* The configuration file: the engine's settings in one text file of the
   profile (INI) kind, one section named after the application ("Kestrix"),
   one "key=value" line per setting.

   Callers keep their own defaults: they fill the destination with the
   default before reading, and CfgGetDefault changes it only when the key
   exists and its text is valid. A caller whose value equals its default
   removes the key rather than writing it.

   Value kinds, the destination each fills (always given by address), and
   the text written:
     0 colour       int32          "transparent" for 0x1000000, else the
                                   low 24 bits as "%06lx"
     1 rectangle    Rect           "top,left,bottom,right"
     2 string       PStr handle    the text in double quotes
     3 boolean      int32          "True" / "False" (reads true, yes, on,
                                   false, no, off in any case)
     4 integer      int32          decimal
     5 path         Path           the path's text, unquoted
     6 path list    HObjList of    the texts joined by ";" in double quotes
                    Path handles
     7 font         FontID         "\"name\" size " and the letters B I S U O
     8 string list  CPStr handle   the strings joined by ";" in double quotes
     9 float        float32        nine significant digits, which read back
                                   as the same float32
   Handles are AZ handles; a null handle variable gets a new handle when a
   value is read into it.

   Errors: 19 kind outside 0..9, 20 key missing or value empty, 21 value
   malformed, 22 memory, 8 write refused (access denied), 6 other write
   failure, 1 a key or value that the file cannot hold (null or empty key;
   a key with "=", a line break, a zero byte, leading or trailing blanks,
   or a leading "[" or ";"; a value with a line break or a zero byte; a
   list item containing ";", starting with "[" or that would otherwise come
   back changed). */
#ifndef MGCONFIG_H
#define MGCONFIG_H

#include "mgpath.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32 CfgKind;
enum {
  kCfgColor = 0,
  kCfgRect = 1,
  kCfgString = 2,
  kCfgBoolean = 3,
  kCfgInteger = 4,
  kCfgPath = 5,
  kCfgPathList = 6,
  kCfgFont = 7,
  kCfgStringList = 8,
  kCfgFloat = 9,
  kCfgNumKinds = 10
};

/* Locates the file from the command line (argument texts without the
   program's own name): the argument after the last "-pref" names it; else
   it is the program's file with ".exe" replaced by ".ini" (or ".ini"
   appended when the program's name has no ".exe"). */
void CfgInit(int32 argc, char **argv);
MgErr CfgGetDefault(int32 kind, ConstPStr key, void *destination);
MgErr CfgWrite(int32 kind, ConstPStr key, const void *value);
/* Deletes the key; the kind is not used. Removing a missing key is 0. */
MgErr CfgRemove(int32 kind, ConstPStr key);

/* ---- Used inside the engine only (not in the export table). ---- */

/* The configuration path chosen by CfgInit, in the engine's path text (a
   host path given with "-pref" is converted); empty before CfgInit. */
ConstCStr CfgPath(void);
/* The section name (the application's name); "Kestrix" until set. */
void CfgSetSectionName(ConstCStr name);
/* An integer under a literal key: true and the value when the key holds
   one, else false with the value untouched. The thread manager reads its
   priority keys through it. */
Bool32 CfgReadIntegerKey(ConstCStr key, int32 *value);
/* The settings that are read at the configuration step of the manager
   start, before the managers that use them: "useLocaleDecimalPt" for the
   decimal separator and the reader of the thread priority keys. */
void CfgReadStartupSettings(void);

/* Reads a path setting (configuration kind 5) into *path (or a new path).
   When it names an existing folder that is the result; else a copy of the
   default when that names an existing folder; else *path is disposed and
   set to null and the configuration's code is returned (0 when the key was
   read but named no folder). 2 for memory. */
MgErr CfgGetFolderPath(ConstPStr key, Path *path, Path defaultPath);

#ifdef __cplusplus
}
#endif

#endif
