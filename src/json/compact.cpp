// json::read_compact: the generic value reader's events written straight into
// the writer's compact form, so that a large document is held twice at most
// (input and output) instead of as a tree of values.
//
// Scalars are written by the writer's rules as they are read; strings are
// decoded into the output and escaped again only when an escape produced a
// character the writer escapes. An object's members are written in input
// order while their places in the output are noted; when its keys turn out
// not to be strictly ascending, the members are put in key order at its
// closing brace (a repeated key keeping its last value), which is the order
// json::Object would give. An object holding unsorted objects is thus copied
// once more for each unsorted level around it, 127 levels at most.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/scanner.h"
#include "json/value.h"

namespace json {
namespace {

class CompactWriter {
 public:
  struct Mark {
    size_t body = 0;     // output offset just past the opening brace
    size_t members = 0;  // the object's first entry in members_
    size_t keys = 0;     // the object's first byte in keys_
    bool sorted = true;  // keys strictly ascending so far
  };

  CompactWriter(const Scanner& sc, size_t expected_size) : sc_(sc) { out_.reserve(expected_size); }

  void on_null(size_t) { out_ += "null"; }
  void on_bool(bool b, size_t) { out_ += b ? "true" : "false"; }
  void on_number(const Number& n, size_t) {
    if (const uint64_t* u = std::get_if<uint64_t>(&n)) {
      write_integer(out_, *u);
    } else if (const int64_t* i = std::get_if<int64_t>(&n)) {
      write_integer(out_, *i);
    } else {
      write_double(out_, std::get<double>(n));
    }
  }
  std::string& string_target() {
    out_ += '"';
    string_start_ = out_.size();
    return out_;
  }
  void on_string(size_t) { close_string(); }

  Mark begin_array() {
    out_ += '[';
    return Mark{};
  }
  void array_comma() { out_ += ','; }
  void end_array(Mark&, size_t) { out_ += ']'; }

  Mark begin_object() {
    out_ += '{';
    return Mark{out_.size(), members_.size(), keys_.size(), true};
  }
  std::string& key_target() {
    members_.push_back(Member{keys_.size(), 0, out_.size(), 0});
    return string_target();
  }
  void on_key(Mark& mark, size_t) {
    Member& member = members_.back();
    keys_.append(out_, string_start_, std::string::npos);  // the decoded key
    member.key_len = keys_.size() - member.key_off;
    if (mark.sorted && members_.size() - 1 > mark.members &&
        !(key_of(members_[members_.size() - 2]) < key_of(member))) {
      mark.sorted = false;
    }
    close_string();
    out_ += ':';
  }
  void object_comma() {
    members_.back().end = out_.size();
    out_ += ',';
  }
  void end_object(Mark& mark, size_t) {
    if (members_.size() > mark.members) {
      members_.back().end = out_.size();
      if (!mark.sorted) put_in_key_order(mark);
    }
    members_.resize(mark.members);
    keys_.resize(mark.keys);
    out_ += '}';
  }

  std::string take() {
    // The output was sized for the input; give back a large surplus.
    if (out_.capacity() / 2 > out_.size()) out_.shrink_to_fit();
    return std::move(out_);
  }

 private:
  // One object member as written: its decoded key in keys_, and its bytes
  // (key, colon and value, without a comma) in the output.
  struct Member {
    size_t key_off;
    size_t key_len;
    size_t start;
    size_t end;
  };

  std::string_view key_of(const Member& m) const { return std::string_view(keys_).substr(m.key_off, m.key_len); }

  // The decoded text since string_target() holds no character that the writer
  // escapes unless an escape produced one; then it is written again.
  void close_string() {
    if (sc_.last_string_had_escape()) {
      const std::string_view decoded = std::string_view(out_).substr(string_start_);
      if (std::any_of(decoded.begin(), decoded.end(), needs_escape)) {
        scratch_.assign(decoded);
        out_.resize(string_start_ - 1);  // the opening quote too
        write_string(out_, scratch_);
        return;
      }
    }
    out_ += '"';
  }

  // Byte order of the decoded keys (std::string_view compares as unsigned
  // bytes, like json::Object's keys); a stable sort keeps repeated keys in
  // input order, so the last of each run is the value that stays.
  void put_in_key_order(const Mark& mark) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark.members);
    std::stable_sort(first, members_.end(),
                     [this](const Member& a, const Member& b) { return key_of(a) < key_of(b); });
    scratch_.clear();
    for (auto it = first; it != members_.end(); ++it) {
      if (it + 1 != members_.end() && key_of(it[1]) == key_of(*it)) continue;
      if (!scratch_.empty()) scratch_ += ',';
      scratch_.append(out_, it->start, it->end - it->start);
    }
    out_.resize(mark.body);
    out_ += scratch_;
  }

  const Scanner& sc_;
  std::string out_;
  size_t string_start_ = 0;
  std::vector<Member> members_;  // of every object still open
  std::string keys_;             // their decoded keys, back to back
  std::string scratch_;
};

}  // namespace

common::Result<std::string, ReadError> read_compact(std::string_view input) {
  Scanner sc(input);
  CompactWriter writer(sc, input.size());
  if (!read_document(sc, writer)) return common::Err<ReadError>{sc.error()};
  return writer.take();
}

}  // namespace json
