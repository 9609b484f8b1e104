// The DDE server of the engine (service: the application's name, topic
// "System", the commands "open(<path>)" and "activate"), the registration of
// the document file types, and the diagram DDE instance for external code.
#pragma once

#include <string>

#include "ddeml.h"
#include "mgpath.h"
#include "mgtypes.h"

MgErr RegisterFileTypes();
void ExitDDE();
kxplat::HDDEDATA DDECallBack(kxplat::UINT type, kxplat::UINT format, kxplat::HCONV conv, kxplat::HSZ hsz1,
                             kxplat::HSZ hsz2, kxplat::HDDEDATA data, kxplat::DWORD data1, kxplat::DWORD data2);
MgErr LinkDdeCallback(kxplat::PFNCALLBACK callback, kxplat::DWORD *instance);
MgErr DDESendValue(kxplat::HCONV conv, kxplat::HSZ item, int32 type, const void *data);
extern "C" void DBHexDump(const void *address, int32 size, ConstCStr format, ...);

// How an execute command reads: "open(" + a path + ")", "activate", or
// neither. For open, *path receives the path (the caller disposes of it).
enum class DdeCommand { Open, Activate, Unexpected };
DdeCommand ParseDdeExecute(const char *text, Path *path);
// The name of a transaction type in the debug text.
const char *DdeTransactionName(kxplat::UINT type);
// The server's instance (0 when none runs).
kxplat::DWORD DdeServerInstance();
