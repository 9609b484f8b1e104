// Front-panel datalog files: the record type built from the panel, writing
// one record, choosing and checking the datalog path, and purging the
// records marked for deletion.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datawalk.h"
#include "file_standin.h"
#include "mainchain.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxvidatalog.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pathowner.h"

using namespace kxdata;

namespace {

// Offsets inside the record type built on standard descriptor 66: the
// refnum (6 bytes), the record cluster (6), the 14-byte time-stamp
// cluster, then the controls cluster.
constexpr int32 kRecordAt = 6;
constexpr int32 kControlsAt = 26;
constexpr int32 kStdRecordType = 66;

// The result points into the fptd handle, so it goes stale once DatalogBuildRecordType swaps that
// handle for a new one.
ConstTDPtr RecordTD(const DataLogRec *dl) { return *dl->fptd + kRecordAt; }
ConstTDPtr ControlsTD(const DataLogRec *dl) { return *dl->fptd + kControlsAt; }

// Without a controlCount hook the panel counts as having no controls.
int32 ControlCount(DatalogVI *vi) { return vi->controlCount ? vi->controlCount(vi) : 0; }

// The datum offset of the controls cluster inside the record datum.
int32 ControlsDatumOffset(const DataLogRec *dl) {
  // Lays out the record datum the way its type does: the stamp at its aligned offset from 0, then
  // the controls cluster at the next offset that suits its own alignment.
  ConstTDPtr stamp = RecordTD(dl) + 6;
  return AlignDatum(ControlsTD(dl), AlignDatum(stamp, 0) + DataSize(stamp));
}

void FreeControlsPart(DataLogRec *dl) {
  // 32 bytes reach just past the controls cluster's element count: the cluster starts at 26 and
  // its count is the two bytes at 30. A shorter type has no controls cluster to walk.
  if (!dl->fpData || !dl->fptd || AZGetHandleSize(dl->fptd) < 32) return;
  uInt8 *base = *dl->fpData + ControlsDatumOffset(dl);
  DeflateData(ControlsTD(dl), base, base + DataSize(ControlsTD(dl)));
}

// Replaces each "%s" with arg, which is not scanned again; other characters, a lone '%' included,
// are copied as they stand.
std::string Format(const std::string &pattern, const std::string &arg) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += arg;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// FNamePtr yields a length byte followed by the characters, so 256 bytes hold the longest name. On
// failure *name is left untouched.
bool LastName(Path p, std::string *name) {
  uInt8 buf[256];
  if (!p || FNamePtr(p, buf)) return false;
  name->assign(reinterpret_cast<char *>(buf + 1), buf[0]);
  return true;
}

// An openDatalog hook takes over completely. Otherwise the log is opened, converted if it is old,
// or created if there is none. A logPath that is no path fails before the create step is reached.
MgErr OpenLogFile(DatalogVI *vi) {
  DataLogRec *dl = vi->dataLog;
  if (vi->openDatalog) return vi->openDatalog(vi);
  if (!FIsAPath(dl->logPath)) return fNotFound;
  MgErr err = OpenDatalogFile(dl->logPath, RecordTD(dl), openReadWrite, &dl->refNum);
  // A log of the older version is rewritten in the current one first.
  if (err == kDatalogOldVersion) {
    err = DatalogConvertV2(dl->refNum, openReadWrite, denyWriteOnly);
    if (err) {
      // Callers test refNum to see whether the log is open, so a failed conversion must not leave
      // a closed refnum behind.
      FPCloseRefnum(dl->refNum);
      dl->refNum = 0;
    }
  }
  if (err == fNotFound) err = CreateDatalogFile(dl->logPath, 0666, dl->fptd, kRecordAt, &dl->refNum, 0);
  return err;
}

// When the count cannot be read, numLogs keeps its last value.
void UpdateCount(DatalogVI *vi) {
  if (vi->updateRecordCount) {
    vi->updateRecordCount(vi);
    return;
  }
  int32 n = 0;
  if (!FPRecordCount(vi->dataLog->refNum, &n)) vi->dataLog->numLogs = n;
}

}  // namespace

// Splits seconds into whole seconds and rounded milliseconds; negative times become 0. Rounding
// can reach a full second and must carry: 12.9996 gives 12 and 1000, which turns into 13 and 0.
void DatalogTimeStamp(float64 secs, uInt32 *whole, uInt16 *millis) {
  float64 w = secs < 0 ? 0 : secs;
  uInt32 s = static_cast<uInt32>(w);
  int32 ms = static_cast<int32>((w - s) * 1000.0 + 0.5);
  if (ms >= 1000) {
    ++s;
    ms -= 1000;
  }
  *whole = s;
  *millis = static_cast<uInt16>(ms);
}

// Builds a new type, datum and control map beside the old ones and swaps them in only after all
// three allocations succeeded, so a failure leaves the record as it was. The three old handles
// must exist, though fptd may be empty; *changeBits is then -1.
MgErr DatalogBuildRecordType(DatalogVI *vi, int32 *changeBits) {
  DataLogRec *dl = vi->dataLog;
  if (!dl || !dl->fptd || !dl->fpData || !dl->conPaneMap) {
    KX_ASSERT("DatalogBuildRecordType: no datalog record");
    return mgArgErr;
  }
  ConstTDPtr std66 = TDTableEntry(kStdRecordType);
  const int32 n = ControlCount(vi);
  int32 total = TDSize(std66);
  for (int32 j = 0; j < n; ++j) total += TDSize(vi->controlType(vi, j));
  // The sizes are stored as 16-bit signed words, and 0x7FFE is the largest even value such a word
  // holds.
  if (total > 0x7FFE) return mFullErr;
  UHandle td = AZNewHandle(total);
  if (!td) return mFullErr;
  std::memcpy(*td, std66, TDSize(std66));
  // The clusters are nested and end together, so each enclosing size must grow with the appended
  // controls. With a total of 60 the record cluster is 54 bytes and the controls cluster 34.
  St16(*td, int16(total));
  St16(*td + kRecordAt, int16(total - 6));
  St16(*td + kControlsAt, int16(total - 26));
  St16(*td + kControlsAt + 4, int16(n));
  int32 at = TDSize(std66);
  for (int32 j = 0; j < n; ++j) {
    ConstTDPtr c = vi->controlType(vi, j);
    std::memcpy(*td + at, c, TDSize(c));
    at += TDSize(c);
  }
  if (changeBits) *changeBits = AZGetHandleSize(dl->fptd) >= 4 ? TDCompareNamed(*dl->fptd, *td) : -1;
  const bool differs = AZGetHandleSize(dl->fptd) < 4 || TDCompare(*dl->fptd, *td) != 0;
  const int32 m = vi->paneControlCount ? vi->paneControlCount(vi) : n;
  // The datum covers the record cluster only, not the refnum in front of it, which is why its size
  // is taken from kRecordAt.
  UHandle data = AZNewHClr(DataSize(*td + kRecordAt));
  // The map is a count word followed by one control index per entry, -1 where no control belongs.
  // With three entries and controls 0 and 1 logged at 2 and 0, it reads 3, 1, -1, 0.
  UHandle map = AZNewHandle(2 + 2 * (m > 0 ? m : 0));
  if (!data || !map) {
    AZDisposeHandle(td);
    if (data) AZDisposeHandle(data);
    if (map) AZDisposeHandle(map);
    return mFullErr;
  }
  St16(*map, int16(m));
  for (int32 k = 0; k < m; ++k) St16(*map + 2 + 2 * k, -1);
  for (int32 j = 0; j < n; ++j) {
    const int16 k = vi->controlLogIndex ? vi->controlLogIndex(vi, j) : int16(-1);
    // An index beyond the map is ignored rather than written past its end.
    if (k >= 0 && k < m) St16(*map + 2 + 2 * k, int16(j));
  }
  // An unchanged record keeps its handles: the type, its datum and the map
  // others may hold stay where they are.
  const int32 oldSize = AZGetHandleSize(dl->fptd), mapSize = AZGetHandleSize(map);
  // Sizes are compared before the bytes, so memcmp does not run past the shorter handle.
  if (oldSize == total && std::memcmp(*dl->fptd, *td, size_t(total)) == 0 &&
      AZGetHandleSize(dl->conPaneMap) == mapSize && std::memcmp(*dl->conPaneMap, *map, size_t(mapSize)) == 0 &&
      AZGetHandleSize(dl->fpData) == AZGetHandleSize(data)) {
    for (UHandle h : {td, data, map}) AZDisposeHandle(h);
    return mgNoErr;
  }
  // This has to come before the old type is disposed, because the type tells where the values in
  // the old datum lie.
  FreeControlsPart(dl);
  AZDisposeHandle(dl->fptd);
  AZDisposeHandle(dl->fpData);
  AZDisposeHandle(dl->conPaneMap);
  dl->fptd = td;
  dl->fpData = data;
  dl->conPaneMap = map;
  // This uses TDCompare, not the byte comparison above: a change in the map alone does not call
  // for a new record count.
  if (differs) UpdateCount(vi);
  return mgNoErr;
}

namespace {

// A VI's loaded panel as the record type builder reads it: the panel's
// front-panel data controllers in list order.
struct PanelControls {
  OHeap heap = nullptr;
  // A controller's position here is the control number j that the builder passes to the hooks and
  // stores in the map.
  std::vector<int32> dcos;
  int32 mapCount = 0;
};

// Valid only while the PanelControls set up by DatalogRebuildType is on the stack.
PanelControls &PanelOf(DatalogVI *vi) { return *static_cast<PanelControls *>(vi->user); }

// The type of the control's display object wins; the controller's own type serves when there is no
// such object, its body does not fit, or it names no type.
int32 ControlTypeID(OHeap heap, int32 dco) {
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  if (ctl && kx::ObjBodyFits(heap, ctl, static_cast<int32>(sizeof(DataDisplayObjectRec))))
    if (int32 type = kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc) return type;
  return kx::ObjRec<DataControllerRec>(heap, dco)->typeDesc;
}

// Gathers the panel's controllers; false when one of them has no type the
// builder could copy (nothing is then rebuilt).
bool ReadPanel(OHeap heap, PanelControls *out) {
  out->heap = heap;
  const int32 top = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  // A panel without a usable control list still succeeds, with no controllers gathered, so the
  // record is rebuilt with an empty controls cluster.
  if (!top || !kx::ObjBodyFits(heap, top, kClusterDdoList + 4)) return true;
  const int32 list = kx::OHeapWord(heap, top + kClusterDdoList);
  if (!list || !ObjListIsValid(heap, list)) return true;
  const int32 n = ObjListCount(heap, list);
  int32 highest = -1;
  for (int32 i = 0; i < n; ++i) {
    int32 dco = ObjListEntry(heap, list, i);
    // The list names a control's controller, or the control itself.
    if (dco && OHeapObjClass(heap, dco) != kClassFPDataController &&
        kx::ObjBodyFits(heap, dco, static_cast<int32>(sizeof(ObjPartHeader))))
      dco = kx::PartHdr(heap, dco)->owner;
    // Entries that do not lead to a front-panel controller are skipped and get no control number.
    if (!dco || OHeapObjClass(heap, dco) != kClassFPDataController ||
        !kx::ObjBodyFits(heap, dco, static_cast<int32>(sizeof(FrontPanelDataControllerRec))))
      continue;
    ConstTDPtr td = TMGetTypeDesc(heap, ControlTypeID(heap, dco));
    if (!td || TDSize(td) < 4) return false;
    out->dcos.push_back(dco);
    const int16 con = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->conNum;
    // Starting from -1 makes highest + 1 zero when no control has a connector number. Two
    // controls, one of them on connector 5, need six map entries rather than two.
    if (con > highest) highest = con;
  }
  // Every connector terminal of a control has its entry in the map.
  out->mapCount = std::max<int32>(int32(out->dcos.size()), highest + 1);
  return true;
}

}  // namespace

// Feeds the loaded panel to DatalogBuildRecordType through hooks on a temporary DatalogVI.
// *changed stays 0 on failure and when there is nothing to rebuild.
MgErr DatalogRebuildType(InstrHandle vi, int32 *changed) {
  if (changed) *changed = 0;
  if (!vi || !*vi) return mgNoErr;
  const InstrRec *r = Rec(vi);
  if (!r->dataLog || !r->fpHeap) return mgNoErr;
  auto *dl = reinterpret_cast<DataLogRec *>(*r->dataLog);
  // A VI without its three handles keeps no record to rebuild.
  if (!dl->fptd || !dl->fpData || !dl->conPaneMap) return mgNoErr;
  PanelControls panel;
  if (!ReadPanel(reinterpret_cast<OHeap>(r->fpHeap), &panel)) return mgArgErr;
  DatalogVI dvi;
  dvi.dataLog = dl;
  dvi.user = &panel;
  dvi.controlCount = [](DatalogVI *v) { return int32(PanelOf(v).dcos.size()); };
  dvi.controlType = [](DatalogVI *v, int32 j) -> ConstTDPtr {
    const PanelControls &p = PanelOf(v);
    return TMGetTypeDesc(p.heap, ControlTypeID(p.heap, p.dcos[size_t(j)]));
  };
  // The connector number serves as the map index; the builder ignores a negative one.
  dvi.controlLogIndex = [](DatalogVI *v, int32 j) {
    const PanelControls &p = PanelOf(v);
    return kx::ObjRec<FrontPanelDataControllerRec>(p.heap, p.dcos[size_t(j)])->conNum;
  };
  dvi.paneControlCount = [](DatalogVI *v) { return PanelOf(v).mapCount; };
  // The record count follows the file only while it is open.
  dvi.updateRecordCount = [](DatalogVI *v) {
    int32 n = 0;
    if (v->dataLog->refNum && !FPRecordCount(v->dataLog->refNum, &n)) v->dataLog->numLogs = n;
  };
  int32 bits = 0;
  const MgErr err = DatalogBuildRecordType(&dvi, &bits);
  if (err) return err;
  if (changed) *changed = bits;
  return mgNoErr;
}

// Stamps the datum, copies the control values into it, opens the log if needed and appends the
// record. A log that was already open stays open whatever keepOpen says.
MgErr DatalogWriteRecord(DatalogVI *vi, Bool32 keepOpen) {
  DataLogRec *dl = vi->dataLog;
  if (!dl || !dl->fptd || !dl->fpData || AZGetHandleSize(dl->fptd) < 32) {
    KX_ASSERT("DatalogWriteRecord: no datalog record");
    return mgArgErr;
  }
  ConstTDPtr controls = ControlsTD(dl);
  const int32 count = TDCount(controls);
  if (count == 0) return mgArgErr;
  float64 now = 0;
  GetFloat64Time(&now);
  uInt32 secs;
  uInt16 ms;
  DatalogTimeStamp(now, &secs, &ms);
  ConstTDPtr stamp = RecordTD(dl) + 6;
  uInt8 *rec = *dl->fpData;
  St32(rec + AlignDatum(stamp, 0), int32(secs));
  // Six bytes of cluster header and the four-byte descriptor of the seconds come before the
  // descriptor of the milliseconds, whose alignment is needed here.
  St16(rec + AlignDatum(stamp + 6 + 4, AlignDatum(stamp, 0) + 4), int16(ms));
  const int32 base = ControlsDatumOffset(dl);
  MgErr err = mgNoErr;
  if (!vi->panelInMemory) {
    if (vi->loadPanel && (err = vi->loadPanel(vi))) return err;
    // Values are matched to type elements by position, so a panel with a different number of
    // controls cannot be copied.
    if (ControlCount(vi) != count) return mgGenericErr;
  }
  int32 off = 0;
  ConstTDPtr e = FirstElem(controls);
  for (int32 j = 0; j < count && !err; ++j, e = NextElem(e)) {
    // The offset counts from the start of the controls cluster and must be aligned for each
    // element before use, then advanced by its size.
    off = AlignDatum(e, off);
    // The handle is dereferenced again on each pass, so a datum block that moved during a copy is
    // still found.
    uInt8 *dst = *dl->fpData + base + off;
    if (!vi->panelInMemory || !vi->copyControlValue) {
      const void *src = vi->controlData ? vi->controlData(vi, j) : nullptr;
      // A control that offers no data is no error; its slot is left as it is.
      if (src) err = CopyData(e, src, dst);
    } else {
      err = vi->copyControlValue(vi, j, dst);
    }
    off += DataSize(e);
  }
  bool opened = false;
  if (!err && !(FileRefKind(dl->refNum) != 0)) {
    err = OpenLogFile(vi);
    opened = !err;
  }
  if (!err) err = FPDatalogWrite(dl->refNum, RecordTD(dl), *dl->fpData);
  // The copied values are let go whether or not the write went through,
  // so no handle of a control lingers in the record datum.
  FreeControlsPart(dl);
  // The count is read through refNum, so this must come before the log is closed.
  if (!err) UpdateCount(vi);
  if (opened && !keepOpen) {
    FPCloseRefnum(dl->refNum);
    dl->refNum = 0;
  }
  return err;
}

// Keeps the current path if it will do, otherwise asks for one. logPath changes only after a
// different path was chosen and, where needed, confirmed.
MgErr CheckDatalogPath(DatalogVI *vi, Bool32 forceChoice, Bool32 mustExist, Bool32 replaceFlag, Bool32 mayAsk) {
  DataLogRec *dl = vi->dataLog;
  if (!dl || !dl->logPath) {
    KX_ASSERT("CheckDatalogPath: no datalog path");
    return mgArgErr;
  }
  MgErr err = mgNoErr;
  if (FIsAPath(dl->logPath) && !forceChoice) {
    bool ok;
    {
      PathOwner dir(FEmptyPath(nullptr));
      // The folder has to exist, but the file only with mustExist, since OpenLogFile creates an
      // absent log.
      ok = dir && !FDirName(dl->logPath, dir.get()) && FExists(dir.get()) == 2;
    }
    if (ok && mustExist) ok = FExists(dl->logPath) == 1;
    if (ok) return mgNoErr;
  }
  if (!mayAsk) return fNotFound;
  std::string defName;
  if (FIsAPath(dl->logPath)) LastName(dl->logPath, &defName);
  const int32 options = (mustExist ? 330 : 74) | (replaceFlag ? 0x400 : 0);
  const int32 filter = mustExist ? 132 : 0;
  PathOwner owned;
  err = vi->fileDialog ? vi->fileDialog(vi, Format(DatalogString(701, 6), vi->name),
                                        FIsAPath(dl->logPath) ? dl->logPath : nullptr, defName, options, filter,
                                        owned.receive())
                       : cancelError;
  const Path chosen = owned.get();
  if (!err && chosen) {
    // Choosing the current path again changes nothing, so the VI is not marked as modified.
    if (FPathCmp(chosen, dl->logPath) == 0) return mgNoErr;
    const int32 kind = FExists(chosen);
    // A folder, or a file not recognised as a datalog, needs confirmation; a name not yet in use
    // does not.
    bool foreign = kind == 2;
    if (kind == 1) {
      FileInfo info{};
      bool isLog = !FGetInfo(chosen, &info) && info.type == kDatalogFileType;
      if (!isLog) {
        // A file that carries the datalog header is one, whatever its name.
        FileDesc fd = nullptr;
        char tag[4] = {};
        if (!FMOpen(&fd, chosen, openReadOnly, denyNeither)) {
          isLog = !FMRead(fd, 4, nullptr, tag) && std::memcmp(tag, "DTLG", 4) == 0;
          FMClose(fd);
        }
      }
      foreign = !isLog;
    }
    if (foreign) {
      const bool yes = vi->ask ? vi->ask(vi, DatalogString(701, 11), "OK", "Cancel") : true;
      // Declining leaves logPath alone and reports fDupPath.
      if (!yes) err = fDupPath;
    }
    if (!err) {
      err = FPathCpy(dl->logPath, chosen);
      if (!err && vi->docMod) vi->docMod(vi, 0x10001000u);
    }
  }
  if (err) DBPrintf("Error %ld in CheckDatalogPath.", static_cast<long>(err));
  return err;
}

// Copies the unmarked records to a replacement file, commits it and reopens the log. If nothing is
// left, the user may have the empty file deleted.
MgErr PurgeData(DatalogVI *vi) {
  DataLogRec *dl = vi->dataLog;
  if (!dl || !dl->fptd || AZGetHandleSize(dl->fptd) < 32) {
    KX_ASSERT("PurgeData: no datalog record");
    return mgArgErr;
  }
  if (!vi->marks || !vi->currentRecordValid || !FIsAPath(dl->logPath)) return mgNoErr;
  ConstTDPtr record = RecordTD(dl);
  // The kept records go to a replacement of the log file, which takes its
  // place in one step once it is complete: the original stays whole until
  // then, keeps its mode, and a log that is a link stays one.
  kx::FileReplacer replacer;
  MgErr err = replacer.Begin(dl->logPath);
  LVRefNum out = 0;
  if (!err) err = CreateDatalogOnFile(replacer.Desc(), dl->fptd, kRecordAt, &out);
  if (!err && !(FileRefKind(dl->refNum) != 0)) err = OpenLogFile(vi);
  int32 kept = 0;
  if (!err) {
    int32 total = 0;
    FPRecordCount(dl->refNum, &total);
    const int32 marks = AZGetHandleSize(vi->marks);
    std::vector<uInt8> datum(DataSize(record) + 4);
    err = InflateDefData(record, datum.data());
    for (int32 i = 0; i < total && !err; ++i) {
      // Records past the end of the marks count as unmarked. With marks 0, 1 and four records,
      // records 0, 2 and 3 are kept.
      if (i < marks && (*vi->marks)[i]) continue;
      err = FPDatalogReadAt(dl->refNum, i, record, datum.data());
      if (!err) err = FPDatalogWrite(out, record, datum.data());
      if (!err) ++kept;
    }
    // The datum owns whatever the last read put into it, so it is released after an error too.
    DeflateData(record, datum.data(), datum.data() + DataSize(record));
  }
  if (out) FPCloseRefnum(out);
  // The log is closed before the commit and opened again afterwards, so that refNum refers to the
  // replacement and not to the file it displaced.
  if ((FileRefKind(dl->refNum) != 0)) FPCloseRefnum(dl->refNum);
  dl->refNum = 0;
  FreeControlsPart(dl);
  if (!err) err = replacer.Commit();
  if (err) replacer.Abandon();
  if (!err) err = OpenLogFile(vi);
  if (!err) {
    if (kept > 0) {
      // Purging renumbers the records, so old marks would point at the wrong ones; the kept
      // records start with clear marks.
      if (!AZSetHSzClr(vi->marks, kept)) std::memset(*vi->marks, 0, kept);
      UpdateCount(vi);
      if (vi->refreshRetrieval) vi->refreshRetrieval(vi);
    } else {
      // Without an ask hook the empty log file stays.
      const bool yes = vi->ask ? vi->ask(vi, DatalogString(701, 3), DatalogString(14535, 2), DatalogString(14535, 1))
                               : false;
      if (yes) {
        FPCloseRefnum(dl->refNum);
        dl->refNum = 0;
        err = FRemove(dl->logPath);
        if (!err) FNotAPath(dl->logPath);
        // Set directly, because the log is closed by now and UpdateCount would have no file to
        // read.
        dl->numLogs = 0;
      } else {
        UpdateCount(vi);
      }
      AZSetHandleSize(vi->marks, 0);
      if (vi->refreshRetrieval) vi->refreshRetrieval(vi);
    }
  }
  if (err) DBPrintf("Error %ld in PurgeData.", static_cast<long>(err));
  return err;
}
