#include "core/src/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/src/unicode.h"

namespace tarv_core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u00(std::string& out, uint8_t c) {
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(esc, 6);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, ControlEscape controls) {
  size_t i = 0;
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      unicode::Decoded d = unicode::decode(text, i);
      if (d.ok) {
        i += d.len;
        continue;
      }
      out.append(text.data() + run, i - run);
      out.append("\xEF\xBF\xBD");  // U+FFFD for a byte run that is not UTF-8
      i += d.len;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    ++i;
    run = i;
    if (c == '"') {
      out.append("\\\"");
      continue;
    }
    if (c == '\\') {
      out.append("\\\\");
      continue;
    }
    if (controls == ControlEscape::Short) {
      switch (c) {
        case '\b': out.append("\\b"); continue;
        case '\t': out.append("\\t"); continue;
        case '\n': out.append("\\n"); continue;
        case '\f': out.append("\\f"); continue;
        case '\r': out.append("\\r"); continue;
        default: break;
      }
    } else if (controls == ControlEscape::NewlineOnly && c == '\n') {
      out.append("\\n");
      continue;
    }
    append_u00(out, c);
  }
  out.append(text.data() + run, n - run);
}

void append_string(std::string& out, std::string_view text, ControlEscape controls) {
  out.push_back('"');
  append_escaped(out, text, controls);
  out.push_back('"');
}

std::string quote(std::string_view text, ControlEscape controls) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text, controls);
  return out;
}

void append_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  // Shortest round-trip digits, then laid out: plain notation while the
  // decimal point falls within 16 digits of the first one, else d.ddde±x.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  char digit_buf[32];
  size_t nd = 0;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digit_buf[nd++] = c;
  const std::string_view digits(digit_buf, nd);
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int n = static_cast<int>(nd);
  const int kk = exp10 + 1;  // digits before the decimal point
  const int k = kk - n;      // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out.append(digits);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits.substr(0, static_cast<size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

void append_f64_plain(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // digits before the decimal point
  if (kk >= n) {
    out.append(digits);
    out.append(static_cast<size_t>(kk - n), '0');
  } else if (kk > 0) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(kk));
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  append_string(out_, k, controls_);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view v) {
  before_value();
  append_string(out_, v, controls_);
  need_comma_ = true;
  return *this;
}

Writer& Writer::u64(uint64_t v) {
  before_value();
  append_u64(out_, v);
  need_comma_ = true;
  return *this;
}

Writer& Writer::i64(int64_t v) {
  before_value();
  append_i64(out_, v);
  need_comma_ = true;
  return *this;
}

Writer& Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
  need_comma_ = true;
  return *this;
}

Writer& Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
  need_comma_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  need_comma_ = true;
  return *this;
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  need_comma_ = true;
  return *this;
}

}  // namespace tarv_core::json
