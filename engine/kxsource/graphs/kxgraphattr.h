// Graph and chart attributes: the group a Graph/Chart has after the control
// attributes (by its graph type) and one read or write of one of its
// attributes, as property nodes reach them.
#pragma once

#include "kxctrlop.h"
#include "kxtypemgr.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The groups: graphattr (graph types 0 to 2 and 201 and above),
// igraphattr (3, 4), chartattr (101 to 103, 107 to 199; its template's
// 58 and the chart history), ichartattr (104 to 106).
extern const AttrGroup kGraphAttrGroup, kChartAttrGroup, kIGraphAttrGroup, kIChartAttrGroup;
// The name and help lists of the chart history that ends chartattr.
enum : int32 { kChartHistoryNameList = 713, kChartHistoryHelpList = 815 };

const AttrGroup *GraphAttrGroupOfType(int32 graphType);
// The group of a Graph/Chart object; null for anything else.
const AttrGroup *GraphAttrGroupOf(OHeap heap, int32 graph);

// After a chart's group in an attribute list type (the cluster under *id
// in listHeap): the chart history, a 1-D array of the chart's points named
// from list 713. Nothing for another group or a chart without a type.
MgErr GraphAttrListTail(OHeap listHeap, OHeap heap, int32 graph, TypeID *id);

// One attribute of the graph's group (rec->index relative to the group),
// read or written as rec->readFlag says, the datum in the types of the
// group's template. The result bits of an attribute write; 0 for an index
// outside the group ("bad index in graphattr %ld" and its siblings).
int32 GraphGroupAttr(OHeap heap, int32 graph, DDOAttrCallRec *rec);
