// fortran_real.hpp - the one reading of a real field (Fortran Fw.d input,
// blanks ignored), on the standard library alone: textfmt's read_real is this
// reading, and a tool compiled from its own sources (make_obscode) reads its
// numbers through it, exactly as the libraries do.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace fortran_real {

enum class Status : int {
  ok = 0,            // a number
  blank = 1,         // only blanks: the value is 0
  not_a_number = 2,  // any other text
  out_of_range = 3,  // beyond a double, or underflowing
};

// read - a real field (Fw.d input); see textfmt.hpp, read_real, for the
// text accepted. v is set when ok (0 when blank) and untouched otherwise.
inline Status read(std::string_view text, int d, double& v, bool keep_subnormal = false) {
  // Gather the number without its blanks as "digits[.digits][e[sign]digits]"
  // and convert that text in one step.
  std::string mant, expo;
  bool neg = false, point = false, in_exp = false, any = false;
  bool mant_sign = false, exp_sign = false;
  std::size_t point_at = 0;
  for (const char c : text) {
    if (c == ' ') continue;
    any = true;
    if (!in_exp) {
      if ((c == '+' || c == '-') && !mant_sign && mant.empty() && !point) {
        mant_sign = true;
        neg = c == '-';
      } else if (c >= '0' && c <= '9') {
        mant.push_back(c);
      } else if (c == '.' && !point) {
        point = true;
        point_at = mant.size();
      } else if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
        in_exp = true;
      } else {
        return Status::not_a_number;
      }
    } else {
      if ((c == '+' || c == '-') && !exp_sign && expo.empty()) {
        exp_sign = true;
        if (c == '-') expo.push_back('-');
      } else if (c >= '0' && c <= '9') {
        expo.push_back(c);
      } else {
        return Status::not_a_number;
      }
    }
  }
  if (!any) {
    v = 0.0;
    return Status::blank;
  }
  if (mant.empty()) return Status::not_a_number;
  if (in_exp && (expo.empty() || expo == "-")) return Status::not_a_number;
  // Implied decimals apply only when the text has no point.
  if (!point && d > 0) {
    if (mant.size() < static_cast<std::size_t>(d)) mant.insert(0, static_cast<std::size_t>(d) - mant.size(), '0');
    point = true;
    point_at = mant.size() - static_cast<std::size_t>(d);
  }
  std::string num;
  num.reserve(mant.size() + expo.size() + 3);
  if (point) {
    num.append(mant, 0, point_at);
    if (point_at == 0) num.push_back('0');
    num.push_back('.');
    num.append(mant, point_at, std::string::npos);
  } else {
    num = mant;
  }
  if (!expo.empty()) {
    // A long run of exponent digits is out of range whatever it says.
    const std::size_t digits = expo.size() - (expo[0] == '-' ? 1 : 0);
    std::size_t lead = expo[0] == '-' ? 1 : 0;
    while (lead < expo.size() - 1 && expo[lead] == '0') ++lead;
    if (expo.size() - lead > 6 && digits > 6) {
      if (expo[0] != '-') return Status::out_of_range;
      // A huge negative exponent is zero only when the mantissa is zero.
      if (mant.find_first_not_of('0') != std::string::npos) return Status::out_of_range;
      v = neg ? -0.0 : 0.0;
      return Status::ok;
    }
    num.push_back('e');
    if (expo[0] == '-') num.push_back('-');
    num.append(expo, lead, std::string::npos);
  }
  double x = 0.0;
  const auto r = std::from_chars(num.data(), num.data() + num.size(), x, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return Status::out_of_range;
  if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return Status::not_a_number;
  if (!std::isfinite(x)) return Status::out_of_range;
  // A nonzero text whose value rounds to a subnormal (or to zero) has lost
  // digits: it underflows like one whose value lies below the subnormals.
  if (x != 0.0 && !std::isnormal(x) && !keep_subnormal) return Status::out_of_range;
  v = neg ? -x : x;
  return Status::ok;
}

}  // namespace fortran_real
