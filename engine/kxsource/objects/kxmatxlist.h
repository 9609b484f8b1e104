/* Matrix lists: sparse tables relating rows to columns with a record of
   fixed size for every filled cell, reachable by row and by column. Row and
   column numbers stay consistent when rows or columns are inserted or
   deleted. Built from generic lists. */
#ifndef KXMATXLIST_H
#define KXMATXLIST_H

#include "kxgnrclist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called with flag 0 when a cell's data is discarded, with 1 on a copied
   cell's data so that it can duplicate what it owns. */
typedef MgErr (*MatxCellProc)(void *data, int32 copyFlag);

typedef struct {
  GList rows;    /* 4-byte entries: null or a GList of (column, cell) pairs */
  GList columns; /* 4-byte entries: null or a GList of (row, cell) pairs */
  GList cells;   /* (dataSize + 4)-byte elements: own index (-1 discarded), data */
  int32 dataSize;
  MatxCellProc cellProc;
} MatxRec, *MatxList;

MatxList MatxNew(int32 rows, int32 columns, int32 dataSize, int32 cellCapacity, MatxCellProc cellProc);
MgErr MatxDispose(MatxList m);
MgErr MatxClear(MatxList m);
MatxList MatxDuplicate(MatxList m);
int32 MatxRows(MatxList m);
int32 MatxColumns(MatxList m);
MgErr MatxSet(MatxList m, int32 row, int32 column, const void *data);
Bool32 MatxGet(MatxList m, int32 row, int32 column, void *dataOut);
void *MatxGetPtr(MatxList m, int32 row, int32 column);
void MatxRemove(MatxList m, int32 row, int32 column);
int32 MatxRowCount(MatxList m, int32 row);
int32 MatxColumnCount(MatxList m, int32 column);
void *MatxRowCell(MatxList m, int32 row, int32 *columnOut, int32 k);
void *MatxColumnCell(MatxList m, int32 column, int32 *rowOut, int32 k);
Bool32 MatxGetRowCell(MatxList m, int32 row, int32 *columnOut, int32 k, void *dataOut);
Bool32 MatxGetColumnCell(MatxList m, int32 column, int32 *rowOut, int32 k, void *dataOut);
MgErr MatxInsertRows(MatxList m, int32 count, int32 at);
MgErr MatxInsertColumns(MatxList m, int32 count, int32 at);
MgErr MatxDeleteRow(MatxList m, int32 row);
MgErr MatxDeleteColumn(MatxList m, int32 column);
MgErr MatxSetSize(MatxList m, int32 rows, int32 columns);

#ifdef __cplusplus
}
#endif

#endif
