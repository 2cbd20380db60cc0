#pragma once

namespace vantle {

// How many cells a character takes on a terminal screen: 2 for East Asian
// wide and full-width characters and emoji shown as such, 0 for combining
// marks and other characters of no width, 1 for the rest.
int cellWidth(char32_t c);

// A mark that joins the character before it in its cell (combining marks,
// zero-width joiners and the like).
bool joinsPrevious(char32_t c);

} // namespace vantle
