// The building page as a person sees it in chromium: the demo building
// behind the real adapter and broker, each sub-device with its values, a
// command's effect arriving without a reload, the simulator's faults on the
// rows they happened to with their reasons, a hostile sub-device name shown
// as text, a phone's width, and the page coming back when serve restarts;
// and a building larger than the table, which serve sends in parts.
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "browser/browser_page.h"
#include "e2e/trace_process.h"
#include "e2e/with_simulator.h"

namespace browser_test {
namespace {

using Json = nlohmann::json;
using e2e::ReadAll;
using e2e::WaitForText;

const std::string kPage = "http://127.0.0.1:8080/";
const std::string kHostileName = R"(<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>)";

// The rows as shown: key -> the text of each cell, by class.
const std::string kShownRows = R"((() => {
  const shown = {};
  for (const tr of document.querySelectorAll('#devices tbody tr')) {
    const cells = {};
    for (const td of tr.cells) cells[td.className.split(' ')[0]] = td.textContent;
    cells.classes = tr.className;
    shown[tr.dataset.key] = cells;
  }
  return shown;
})())";

class BuildingPage : public e2e::WithSimulator {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- serve ---\n" << ReadAll(serveLog_) << "--- simulator ---\n" << ReadAll(simulatorLog_);
    }
    WithSimulator::TearDown();
  }

  // The demo building with the first floor's leak sensor renamed.
  std::string hostileBuilding() {
    Json building = Json::parse(ReadAll(DEMO_BUILDING));
    for (auto& gateway : building["gateways"]) {
      if (gateway["id"] != "gw-first-floor") continue;
      for (auto& device : gateway["devices"]) {
        if (device["id"] == 3) device["name"] = kHostileName;
      }
    }
    const std::string file = broker_.directory() + "/hostile.json";
    std::ofstream(file) << building.dump(2);
    return file;
  }

  void startServe(const std::vector<std::string>& extraArguments = {}) {
    const size_t before = ReadAll(serveLog_).size();
    std::vector<std::string> argv{IOT_TRACE_BINARY, "serve"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    serve_.start(argv, serveLog_,
                 {{"IOT_ADAPTER_MQTT_PASSWORD", broker_.password()}, {"IOT_ADAPTER_MQTT_PASSWORD_FILE", ""}});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ReadAll(serveLog_).find("iot-trace: watching ", before) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadAll(serveLog_);
      std::this_thread::sleep_for(20ms);
    }
  }

  Json rows() { return page_->eval(kShownRows); }

  const std::string serveLog_ = broker_.directory() + "/serve.log";
  testing_support::ChildProcess serve_;
  std::unique_ptr<BrowserPage> page_;
};

TEST_F(BuildingPage, TheDemoBuildingAsAPersonSeesIt) {
  startServe();
  e2e::TraceProcess watch(broker_.directory() + "/watch.out");
  ASSERT_TRUE(watch.start(broker_.password(), {"--json"}));
  startAdapter();
  const std::string building = hostileBuilding();
  startSimulator({}, building);
  page_ = std::make_unique<BrowserPage>(kPage, 1400, 900);

  // Every sub-device of the demo, each with its model and values.
  std::set<std::string> demo;
  const Json demoBuilding = Json::parse(ReadAll(DEMO_BUILDING));
  for (const auto& gateway : demoBuilding["gateways"]) {
    for (const auto& device : gateway["devices"])
      demo.insert(gateway["id"].get<std::string>() + "#" + device["id"].dump());
  }
  const Json shown =
      page_->waitFor(R"((() => { const rows = [...document.querySelectorAll('#devices tbody tr')];
      return rows.length === )" +
                     std::to_string(demo.size()) +
                     R"( && rows.every((tr) => tr.querySelector('.c-values').textContent !== ''); })())");
  ASSERT_EQ(demo.size(), 14u);
  ASSERT_EQ(shown, true) << rows().dump(1);
  Json cells = rows();
  for (const auto& key : demo) {
    ASSERT_TRUE(cells.contains(key)) << key;
    EXPECT_NE(cells[key]["c-model"], "") << key;
    EXPECT_EQ(cells[key]["c-state"].get<std::string>().rfind("online for ", 0), 0u) << cells[key];
  }
  EXPECT_NE(cells["gw-ground-floor#7"]["c-values"].get<std::string>().find(" kWh"), std::string::npos) << cells;
  EXPECT_NE(cells["gw-first-floor#5"]["c-values"].get<std::string>().find(" °C"), std::string::npos) << cells;
  EXPECT_EQ(cells["gw-ground-floor#1"]["c-name"], "Lobby lighting breaker");
  EXPECT_EQ(page_->eval("document.getElementById('broker-state').textContent.startsWith('broker: watching')"), true);

  // The hostile name is text: no element made of it, nothing of it ran.
  EXPECT_EQ(cells["gw-first-floor#3"]["c-name"], kHostileName);
  EXPECT_EQ(page_->eval("document.querySelectorAll('#devices img, #devices script').length"), 0);
  EXPECT_EQ(page_->eval("typeof window.pwned"), "undefined");

  // A command: the breaker's follow-up answers show it switched off, on the
  // page as it is (the mark set here survives only without a reload).
  page_->eval("window.samePage = true");
  ASSERT_EQ(cells["gw-ground-floor#1"]["c-values"].get<std::string>().rfind("on, ", 0), 0u) << cells;
  publish("/iot/input/gw-ground-floor", R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":0}})");
  EXPECT_EQ(page_->waitFor("document.querySelector('tr[data-key=\"gw-ground-floor#1\"] .c-values')"
                           ".textContent.startsWith('off, ')"),
            true)
      << rows()["gw-ground-floor#1"];
  EXPECT_EQ(page_->eval("window.samePage"), true);
  // Its history shows the command.
  page_->eval("document.querySelector('tr[data-key=\"gw-ground-floor#1\"]').click()");
  EXPECT_EQ(page_->waitFor("document.getElementById('history').textContent.includes('command   IotCtrl: off')"), true)
      << page_->eval("document.getElementById('history').textContent");

  // Faults: a new adapter polls at once; the simulator now drops and damages answers.
  stopSimulator();
  adapter_.process().terminate();
  adapter_.start();
  // Its subscriptions are in place once it says hello again.
  ASSERT_EQ(platform_->waitForCount(testing_support::OnTopicWithBody(e2e::kStateTopic, e2e::kHello), 2, 10s).size(),
            2u);
  startSimulator({"--drop", "0.3", "--corrupt", "0.5"}, building);
  const Json failing = page_->waitFor(R"((() => {
      const texts = [...document.querySelectorAll('#devices tbody tr.failing .c-failure')].map((td) => td.textContent);
      return texts.some((t) => t.startsWith('no answer within 4 s')) && texts.some((t) => t.startsWith('checksum: '));
    })())",
                                      60s);
  ASSERT_EQ(failing, true) << rows().dump(1);
  // Each failure shown is one the watch saw for that very sub-device.
  cells = rows();
  int failures = 0;
  for (const auto& [key, row] : cells.items()) {
    const std::string text = row["c-failure"];
    if (text.empty()) continue;
    ++failures;
    const size_t hash = key.find('#');
    const auto seen = watch.waitFor(
        [&](const Json& line) {
          return line.value("gateway", "") == key.substr(0, hash) &&
                 line.value("id", -1) == std::stoi(key.substr(hash + 1)) && line["error"].is_object() &&
                 text.rfind(line["error"]["text"].get<std::string>() + " (", 0) == 0;
        },
        10s);
    EXPECT_TRUE(seen) << key << ": " << text;
  }
  EXPECT_GT(failures, 0);
  EXPECT_EQ(page_->eval("window.samePage"), true);

  // The screenshot of the README: the building with its faults, and the
  // breaker's history.
  page_->resize(1600, 1150);
  page_->eval("document.querySelector('tr[data-key=\"gw-ground-floor#1\"]').click()");
  page_->waitFor("!document.getElementById('detail').hidden && document.getElementById('plot').childElementCount > 0");
  page_->screenshot(SCREENSHOT_FILE);

  // A phone's width: nothing wider than the screen but the table, which scrolls.
  page_->resize(390, 844);
  EXPECT_EQ(page_->waitFor("document.documentElement.scrollWidth <= window.innerWidth"), true)
      << page_->eval("document.documentElement.scrollWidth");

  // serve restarts: the page reconnects by itself.
  serve_.terminate();
  EXPECT_EQ(page_->waitFor("document.getElementById('page-state').textContent.includes('reconnecting')"), true);
  startServe();
  EXPECT_EQ(page_->waitFor("document.getElementById('page-state').textContent === 'live' && "
                           "document.getElementById('broker-state').textContent.startsWith('broker: watching')"),
            true);
  EXPECT_EQ(page_->eval("window.samePage"), true);
}

// 450 sub-devices, more than the table draws: the page puts the parts
// together, counts every row and sorts the last part's rows with the first's.
TEST_F(BuildingPage, ABuildingInManyPartsIsWholeOnThePage) {
  Json iots = Json::array();
  for (int id = 1; id <= 450; ++id) {
    iots.push_back({{"id", id},
                    {"type", 1},
                    {"name", "breaker " + std::to_string(id)},
                    {"vID", 8},
                    {"pID", 1},
                    {"uri", "modbus://" + std::to_string(id)}});
  }
  const std::string list = broker_.directory() + "/large.json";
  std::ofstream(list) << Json{{"primative", "IotCfg"}, {"iots", iots}}.dump();
  startServe({"--config", "gw-large=" + list});
  page_ = std::make_unique<BrowserPage>(kPage, 1400, 900);

  const std::string counts = "document.getElementById('counts').textContent";
  EXPECT_EQ(page_->waitFor(counts + " === '1 gateways, 450 sub-devices, 0 offline, 0 failing'"), true)
      << page_->eval(counts);
  EXPECT_EQ(page_->waitFor("document.querySelectorAll('#devices tbody tr').length === 200"), true);
  EXPECT_EQ(page_->eval("document.getElementById('more').textContent"),
            "Showing 200 of 450 rows: narrow them with the filters.");
  const std::string firstRow = "document.querySelector('#devices tbody tr').dataset.key";
  EXPECT_EQ(page_->eval(firstRow), "gw-large#1");
  // By id, then by id downwards: the last part's last row comes first.
  page_->eval("document.querySelector('th[data-sort=\"id\"]').click()");
  page_->waitFor("document.querySelector('th[data-sort=\"id\"]').classList.contains('sorted-up')");
  page_->eval("document.querySelector('th[data-sort=\"id\"]').click()");
  EXPECT_EQ(page_->waitFor(firstRow + " === 'gw-large#450'"), true) << page_->eval(firstRow);
}

}  // namespace
}  // namespace browser_test
