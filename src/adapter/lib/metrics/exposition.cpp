/*
 * Builds a Prometheus text exposition in one growing string. family writes a family's HELP and
 * TYPE lines, name writes a metric name with its escaped labels, and each sample overload appends
 * one value line after that name. histogram puts these together into a whole family, and
 * FormatValue writes doubles, bucket bounds included. Callers must call family before that
 * family's samples; nothing here checks the order.
 */
#include "adapter/lib/metrics/exposition.h"

#include <fmt/format.h>

#include <cmath>

namespace adapter::metrics {
namespace {

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::counter:
      return "counter";
    case Type::gauge:
      return "gauge";
    case Type::histogram:
      return "histogram";
  }
  // Reached only for a value outside the enum's three members, such as one cast from a plain
  // integer.
  return "untyped";
}

// HELP text escapes backslash and line feed; label values also the double quote.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // fmt's default form for a double is the shortest text that reads back to the same value, so 0.1
  // gives "0.1" and 2.0 gives "2".
  return fmt::format("{}", value);
}

void Exposition::family(std::string_view name, Type type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  AppendEscaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += TypeName(type);
  text_ += '\n';
}

void Exposition::name(std::string_view name, const Labels& labels) {
  text_ += name;
  // An empty label list writes the bare name, with no braces.
  if (labels.empty()) return;
  text_ += '{';
  for (size_t i = 0; i < labels.size(); ++i) {
    // Labels keep the order they are given in, separated by commas: {{"a","x"},{"b","y\"z"}} gives
    // {a="x",b="y\"z"}.
    if (i > 0) text_ += ',';
    text_ += labels[i].first;
    text_ += "=\"";
    AppendEscaped(text_, labels[i].second, true);
    text_ += '"';
  }
  text_ += '}';
}

void Exposition::sample(std::string_view metric, const Labels& labels, double value) {
  name(metric, labels);
  text_ += ' ';
  text_ += FormatValue(value);
  text_ += '\n';
}

void Exposition::sample(std::string_view metric, const Labels& labels, uint64_t value) {
  name(metric, labels);
  // Integers are written as plain decimals, not through FormatValue, so large counts keep every
  // digit.
  fmt::format_to(std::back_inserter(text_), " {}\n", value);
}

void Exposition::histogram(std::string_view metric, std::string_view help, const Histogram& histogram) {
  family(metric, Type::histogram, help);
  const std::string bucket = std::string(metric) + "_bucket";
  const auto counts = histogram.cumulativeCounts();
  for (size_t i = 0; i < counts.size(); ++i) {
    // Bounds and cumulative counts have the same length, one count per bound; a bound of 0.5
    // becomes le="0.5".
    const std::string bound = FormatValue(histogram.bounds()[i]);
    sample(bucket, {{"le", bound}}, counts[i]);
  }
  // The +Inf bucket takes the total count, which also holds observations above the last bound.
  sample(bucket, {{"le", "+Inf"}}, histogram.count());
  sample(std::string(metric) + "_sum", {}, histogram.sum());
  // _sum uses the double overload with no labels, and _count uses the unlabelled uint64_t
  // overload.
  sample(std::string(metric) + "_count", histogram.count());
}

}  // namespace adapter::metrics
