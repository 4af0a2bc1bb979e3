#include "adapter/lib/mqtt/body_primitive.h"

#include <nlohmann/json.hpp>

#include "adapter/lib/system/utils/json_repair.h"

namespace adapter::mqtt {
namespace {

// Reads the body without building it: only its top-level "primative" member
// is wanted, and a body of many other members must cost no more than its
// size. Among repeated "primative" members the last one counts.
class PrimitiveFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& text) override { return scalar(&text); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject_ = true;
    return open();
  }
  bool key(string_t& name) override {
    atPrimitive_ = depth_ == 1 && name == kPrimitiveKey;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
    error_ = Error(failure.what());
    return false;
  }

  std::pair<std::string, Error> result() const {
    if (error_) return {std::string(), error_};
    return {topIsObject_ ? primitive_ : std::string(), Error()};
  }

 private:
  // A value of the top-level object's member: a string under "primative" is
  // the primitive, any other value there leaves none.
  void member(const string_t* text) {
    if (depth_ == 1 && atPrimitive_) primitive_ = text != nullptr ? *text : std::string();
    atPrimitive_ = false;
  }
  bool scalar(const string_t* text) {
    member(text);
    return true;
  }
  bool open() {
    member(nullptr);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  bool topIsObject_ = false;
  bool atPrimitive_ = false;
  std::string primitive_;
  Error error_;
};

}  // namespace

std::pair<std::string, Error> primitiveFromBody(std::string_view body) {
  const std::optional<std::string> repaired = utils::RepairJsonText(body);
  const std::string_view text = repaired ? std::string_view(*repaired) : body;
  PrimitiveFinder finder;
  nlohmann::json::sax_parse(text, &finder);
  return finder.result();
}

}  // namespace adapter::mqtt
