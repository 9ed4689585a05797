#pragma once
// The one quoting rule of korvan's CSV reports: a text becomes one field
// between double quotation marks, with every double quotation mark inside
// turned into an apostrophe. Nothing else changes: commas, line feeds and all
// other characters stay as they are inside the quotes, so any CSV reader
// takes the field back whole. An empty text gives "".
//
// Texts come from documents and collaboration peers, and a spreadsheet runs
// a cell that starts with "=", "+", "-", "@", a tab or a carriage return as a
// formula. Such a text gets one apostrophe in front, inside the quotes, so
// the cell shows the text instead of running it.

#include <string>
#include <string_view>

std::string write_csv_field(std::string_view text);
