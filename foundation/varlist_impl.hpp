// varlist_impl.hpp - internals of the VARLIST store shared by its three
// source files (declarations, parser, readers). Not part of the interface.
//
// Entry area layout (positions from 2 up to entry_end):
//   NAME "=" dims type items, entries separated by one blank.
//   dims:  "$" code(n)  or  "$" code(lo) ":" code(hi)
//   type:  one of F I U L C T, or none
//   items: "!" code(k) offset; "*" code(n) repeat; "," null; "%T"/"%F"
//          logical; '"' code(len) [code(start)] string; number text + blank;
//          "/" time text + blank.
// A number or time item carries its own closing blank, which then also
// separates the entry from the next one.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "varlist.hpp"

namespace vl {

VarlistState& st();

// Saturating arithmetic for element counts, offsets and repeat products:
// these can exceed 32 bits (a 7-dimensional keyword, several repeats).
inline constexpr long long kCountCap = 1LL << 62;
long long sat_mul(long long a, long long b);
long long sat_add(long long a, long long b);

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Tokens of definition strings and keyword lines.
enum class Tok { none, name, quoted, real, sint, uint };

struct Token {
  Tok kind = Tok::none;
  std::size_t first = 0;  // start in the line (0-based); for none the first non-blank
  std::size_t last = 0;   // one past the token's last character
  std::string text;       // names upper-cased; quoted strings without delimiters
  std::size_t next = 0;   // first position after the token and the blanks after it
  bool skipped = false;   // blanks or tabs followed the token
  bool unterminated = false;  // a quote without its closing delimiter
};

// gettkn - the token at or after pos (leading blanks and tabs are skipped).
Token gettkn(std::string_view line, std::size_t pos);

// follow - the character after a token (after its blanks), "!" at the end.
char follow(std::string_view line, const Token& t);

// raw - the token's characters as typed.
std::string_view raw(std::string_view line, const Token& t);

// Decoded head of an entry.
struct Head {
  int ndim = 0;
  std::array<int, 7> lo{};   // lower bounds
  std::array<int, 7> ext{};  // extents
  long long count = 1;       // element count (saturating)
  char type = 0;             // F I U L C T, or 0 for a typeless keyword
  int items = 0;             // position of the first value item
};

// find_entry - name position of the entry " NAME=", 0 when absent.
int find_entry(std::string_view name);

// decode_head - dimensions and type of the entry whose name starts at p.
Head decode_head(int p);

// One value item of an entry.
struct Item {
  char kind = 0;   // '!', '*', ',', '%', '"', '/', 'n' (number), '?' damaged
  int pos = 0;     // first position
  int end = 0;     // one past its last position (closing blank included)
  int value = 0;   // offset, repeat count, string length; 'T'/'F' for logicals
  int start = 0;   // string start in the string area
  int text_end = 0;  // number and time texts: one past the text (before the blank)
};

// next_item - the item at r of the entry; false at the end of the entry.
bool next_item(int r, Item& it);

// content_end - one past the last item of the entry at p.
int content_end(int p);

// next_entry - name position of the entry after the one at p, or a position
// beyond entry_end when it is the last.
int next_entry(int p);

// Text of the item's bytes (numbers, times, strings).
std::string item_text(const Item& it);
std::string string_value(const Item& it);

// date_text - the date text of a time item: yyyy-Mmm-dd[_hh:mm[:ss]].
std::string date_text(const Item& it);

// Calendar fields of a time item.
struct TimeFields {
  int year = 0;
  int month = 0;
  double day = 0;  // fractional day of the month
};
TimeFields time_fields(const Item& it);

// unit_file - the stream of a unit; standard output when it has none.
std::FILE* unit_file(int unit);

// vlierr - the input-error report (header and echo unless offset > 0, then
// the marker line with "^" under column `column` of the line, then `detail`
// on a line of its own when it is not empty).
void vlierr(std::string_view routine, std::string_view line, int offset, int column, int code,
            std::string_view detail = {});

// Writes into the entry area: false when the bytes and the closing blank
// after them would reach the string area.
bool room(int w, int n);
void put(int w, std::string_view bytes);
void put_code(int w, int v);

// logical_word - the truth letter of a logical word ("T", ".TRUE.", "F"...),
// 0 when the text is not one. The text is upper-cased.
char logical_word(std::string_view text);

}  // namespace vl
