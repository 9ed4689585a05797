#pragma once
// The parts list: the numbered callouts (edit/callouts.h) as a bill of
// balloons, number and part name in number order, and its CSV form:
//   No.,Part
//   1,"Pump housing"
// Names go through write_csv_field (platform/csv_field.h): inside their
// quotes a double quote becomes a single one, and a name a spreadsheet
// would run as a formula gets an apostrophe in front. Main thread only.

#include <string>
#include <vector>

#include "scene/items.h"

// The callouts numbered 1 or more, by number ascending (equal numbers in
// any order). The pointers are good until callouts next changes.
std::vector<const Callout*> parts_list_rows();

// The CSV text of the rows: the header line, then one line per row.
std::string parts_list_csv(const std::vector<const Callout*>& rows);

// Writes parts_list_csv(parts_list_rows()) to path (through a temporary
// name, so a failed write leaves an older file whole). False with the
// reason in error when the file cannot be written.
bool write_parts_list_csv(const std::string& path, std::string& error);
