// The Prometheus text exposition format, version 0.0.4: one HELP and TYPE
// line per family, then its samples, `name{label="value",...} value`.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/lib/metrics/histogram.h"

namespace adapter::metrics {

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class Type { counter, gauge, histogram };

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

class Exposition {
 public:
  // Starts a family; its samples follow.
  void family(std::string_view name, Type type, std::string_view help);
  void sample(std::string_view name, const Labels& labels, double value);
  void sample(std::string_view name, const Labels& labels, uint64_t value);
  // Any other unsigned count, such as a size_t of 32 bits (32-bit ARM),
  // which would fit both overloads above equally well.
  template <std::unsigned_integral Count>
  requires(!std::same_as<Count, uint64_t>) void sample(std::string_view name, const Labels& labels, Count value) {
    sample(name, labels, static_cast<uint64_t>(value));
  }
  void sample(std::string_view name, uint64_t value) { sample(name, {}, value); }
  // A family of one unlabelled sample.
  template <class Value>
  void single(std::string_view name, Type type, std::string_view help, Value value) {
    family(name, type, help);
    sample(name, {}, value);
  }
  // A histogram's family and samples: _bucket per bound and +Inf, _sum, _count.
  void histogram(std::string_view name, std::string_view help, const Histogram& histogram);

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  void name(std::string_view name, const Labels& labels);
  std::string text_;
};

// A value as the format writes it: shortest round-trip form, "+Inf", "NaN".
std::string FormatValue(double value);

}  // namespace adapter::metrics
