#include "pfexcel.h"

#include "sheetcells.h"

CPfExcel::CPfExcel() : keptRows_(files::SheetCells::kDefaultKeptRows) {}
CPfExcel::~CPfExcel() { CloseBook(); }
bool CPfExcel::OpenBook(const QString&) { return false; }
bool CPfExcel::ReadRow(qint32, QStringList&) { return false; }
void CPfExcel::CloseBook() { opened = false; }
