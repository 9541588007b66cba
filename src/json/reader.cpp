// json::read: the generic value reader's events gathered into a BufferedValue.

#include "json/reader.h"

#include <algorithm>
#include <iterator>

#include "json/scanner.h"

namespace json {
namespace {

// Finished values gather on one stack shared by all levels, keys on another,
// and move into a container of the exact size once it is complete: one
// allocation per array or object instead of repeated growth.
class Builder {
 public:
  // The stack heights when an array or object opened. Everything pushed above them belongs to that
  // container.
  struct Mark {
    size_t values;
    size_t keys;
  };

  void on_null(size_t end) { values_.emplace_back(nullptr, end); }
  void on_bool(bool b, size_t end) { values_.emplace_back(b, end); }
  void on_number(const Number& n, size_t end) {
    std::visit([&](auto v) { values_.emplace_back(v, end); }, n);
  }
  std::string& string_target() { return text_; }
  // text_ is moved out, then cleared so the next string starts empty.
  void on_string(size_t end) {
    values_.emplace_back(std::move(text_), end);
    text_.clear();
  }

  Mark begin_array() { return Mark{values_.size(), keys_.size()}; }
  void array_comma() {}
  // The values above the mark are this array's items. They move as one range into a container of
  // exact size.
  void end_array(Mark& mark, size_t end) {
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(mark.values);
    BufferedArray items(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    values_.emplace_back(std::move(items), end);
  }

  Mark begin_object() { return Mark{values_.size(), keys_.size()}; }
  std::string& key_target() {
    keys_.emplace_back();
    return keys_.back().key;
  }
  void on_key(Mark&, size_t key_end) { keys_.back().key_end = key_end; }
  void object_comma() {}
  void end_object(Mark& mark, size_t end) {
    BufferedObject pairs;
    pairs.reserve(keys_.size() - mark.keys);
    // Keys and values pair by position: the k-th key since the mark owns the k-th value since the
    // mark. This relies on each key being followed by exactly one value.
    for (size_t k = mark.keys; k < keys_.size(); ++k) {
      pairs.push_back(BufferedPair{std::move(keys_[k].key), keys_[k].key_end,
                                   std::move(values_[mark.values + (k - mark.keys)])});
    }
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(mark.keys), keys_.end());
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(mark.values), values_.end());
    values_.emplace_back(std::move(pairs), end);
  }

  // After a complete document, the stack holds just the root value at its front.
  BufferedValue take() { return std::move(values_.front()); }

 private:
  struct Key {
    std::string key;
    size_t key_end = 0;
  };
  std::vector<BufferedValue> values_;
  std::vector<Key> keys_;
  std::string text_;
};

}  // namespace

std::pair<uint64_t, uint64_t> position_after(std::string_view input, size_t consumed) {
  // A consumed value past the end is clamped to the input size.
  consumed = std::min(consumed, input.size());
  const std::string_view head = input.substr(0, consumed);
  const size_t last_lf = head.rfind('\n');
  const uint64_t line = 1 + static_cast<uint64_t>(std::count(head.begin(), head.end(), '\n'));
  const uint64_t column = last_lf == std::string_view::npos ? consumed : consumed - last_lf - 1;
  return {line, column};
}

common::Result<BufferedValue, ReadError> read(std::string_view input) {
  Scanner sc(input);
  Builder builder;
  if (!read_document(sc, builder)) return common::Err<ReadError>{sc.error()};
  return builder.take();
}

// Converts recursively, moving strings and items out of the buffered value as it goes.
Value to_value(BufferedValue value) {
  struct Convert {
    Value operator()(std::nullptr_t) const { return Value(); }
    Value operator()(bool b) const { return Value(b); }
    Value operator()(uint64_t u) const { return Value(u); }
    Value operator()(int64_t i) const { return Value(i); }
    Value operator()(double d) const { return Value(d); }
    Value operator()(std::string& s) const { return Value(std::move(s)); }
    Value operator()(BufferedArray& items) const {
      Array out;
      out.reserve(items.size());
      for (BufferedValue& item : items) out.push_back(to_value(std::move(item)));
      return Value(std::move(out));
    }
    Value operator()(BufferedObject& pairs) const {
      Object out;
      // insert_or_assign makes a repeated key keep its last value.
      for (BufferedPair& pair : pairs) out.insert_or_assign(std::move(pair.key), to_value(std::move(pair.value)));
      return Value(std::move(out));
    }
  };
  return std::visit(Convert{}, value.storage());
}

}  // namespace json
