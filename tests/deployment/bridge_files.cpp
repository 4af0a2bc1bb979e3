/*
 * Helpers for the bridge tests: reading and rewriting text files, running tools with a time limit,
 * and making a throwaway CA and broker certificate with openssl. MakeCertificates runs three
 * openssl steps in order, and each step needs files the previous one wrote. FilledInBridge turns
 * the shipped example into a usable configuration and throws on any mismatch between its
 * placeholders and the caller's values. UnderPrefix lets matchers written for building topics
 * check the platform's prefixed topics.
 */
#include "bridge_files.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

namespace deployment {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void RunTool(const std::vector<std::string>& argv, const std::string& log) {
  testing_support::ChildProcess tool;
  tool.start(argv, log);
  if (!tool.waitExit(30s)) throw std::runtime_error(argv[0] + " did not finish:\n" + ReadFile(log));
}

Certificates MakeCertificates(const std::string& directory, const std::vector<std::string>& ipAddresses) {
  const std::string d = directory + "/";
  const std::string log = d + "openssl.log";
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A self-signed CA with an unencrypted P-256 key, valid for one day.
  RunTool(with(with({"/usr/bin/openssl", "req", "-x509"}, ecKey),
               {"-days", "1", "-subj", "/CN=platform test CA", "-keyout", d + "ca.key", "-out", d + "ca.crt"}),
          log);
  // The broker's key and signing request, with the first address as CN; an empty address list
  // throws from at().
  RunTool(with(with({"/usr/bin/openssl", "req"}, ecKey),
               {"-subj", "/CN=" + ipAddresses.at(0), "-keyout", d + "broker.key", "-out", d + "broker.csr"}),
          log);
  std::string names;
  for (const auto& address : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + address;
  std::ofstream(d + "san.cnf") << "subjectAltName=" << names << "\n";
  RunTool({"/usr/bin/openssl", "x509", "-req", "-in", d + "broker.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
           "-set_serial", "1", "-days", "1", "-extfile", d + "san.cnf", "-out", d + "broker.crt"},
          log);
  // Only the last output is checked, since it exists only if all three steps ran through.
  if (!std::filesystem::exists(d + "broker.crt")) throw std::runtime_error("no certificate:\n" + ReadFile(log));
  return {d + "ca.crt", d + "broker.crt", d + "broker.key"};
}

std::string FilledInBridge(const std::map<std::string, std::string>& values) {
  std::string text = ReadFile(BRIDGE_EXAMPLE);
  for (const auto& [placeholder, value] : values) {
    if (text.find(placeholder) == std::string::npos) throw std::runtime_error("the example lacks " + placeholder);
    ReplaceAll(text, placeholder, value);
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Lines beginning with '#' are comments and may keep placeholders; any other line holding a
    // '<' counts as one left unfilled.
    if (!line.empty() && line[0] != '#' && line.find('<') != std::string::npos) {
      throw std::runtime_error("a placeholder the test does not know: " + line);
    }
  }
  return text;
}

testing_support::MessageMatch UnderPrefix(const std::string& prefix, testing_support::MessageMatch local) {
  return [prefix, local](const testing_support::ReceivedMessage& message) {
    if (message.topic.rfind(prefix, 0) != 0) return false;
    testing_support::ReceivedMessage inBuilding = message;
    // With prefix "buildings/b-0042", the topic "buildings/b-0042/bridge/state" reaches `local` as
    // "/bridge/state"; a topic outside the prefix never reaches it.
    inBuilding.topic = message.topic.substr(prefix.size());
    return local(inBuilding);
  };
}

}  // namespace deployment
