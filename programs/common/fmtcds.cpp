// fmtcds.cpp - calendar-date text of a Julian date at a running position.
#include "fmtcds.hpp"

#include <algorithm>
#include <string_view>

#include "dates.hpp"

void fmtcds(double jd, int ndec, std::string& text, int& pos) {
  const int size = static_cast<int>(text.size());
  if (pos < 0 || pos > size) return;  // no room to speak of: nothing written
  const int room = size - pos;
  const auto stars = [&] {
    text.replace(static_cast<std::size_t>(pos), static_cast<std::size_t>(room),
                 static_cast<std::size_t>(room), '*');
  };
  // Length of the jdcds text: 11 (whole day) or d + 12 (d decimals).
  int len = 11;
  if (ndec < 0) {
    if (room < 11) return stars();
  } else {
    const int d = std::min({ndec, room - 12, 12});
    if (d < 0) return stars();
    len = d + 12;
  }
  std::string date = jdcds(jd, len);
  // "yyyy Mon dd" becomes "yyyy-Mon-dd"; the day field's leading column
  // (blank or a digit) is the second separator. A year of more than four
  // digits moves the month to the right (a year alone has none).
  constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::size_t mon = std::string::npos;
  for (std::size_t i = 4; i + 4 < date.size() && mon == std::string::npos; ++i) {
    const std::size_t at = kMonths.find(std::string_view(date).substr(i, 3));
    if (date[i - 1] == ' ' && date[i + 3] == ' ' && at != std::string_view::npos && at % 3 == 0) mon = i;
  }
  if (mon != std::string::npos) {
    date[mon - 1] = '-';
    date[mon + 3] = '-';
    if (date[mon + 4] == ' ') date[mon + 4] = '0';
  }
  text.replace(static_cast<std::size_t>(pos), static_cast<std::size_t>(len), date);
  int end = pos + len;
  if (ndec >= 0 && mon != std::string::npos) {
    const int keep = pos + static_cast<int>(mon) + 6;  // never eat into "yyyy-Mon-dd"
    while (end > keep && text[static_cast<std::size_t>(end - 1)] == '0') --end;
    if (end > keep && text[static_cast<std::size_t>(end - 1)] == '.') --end;
    std::fill(text.begin() + end, text.begin() + pos + len, ' ');
  }
  pos = end;
}
