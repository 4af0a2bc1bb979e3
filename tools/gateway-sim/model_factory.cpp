/*
 * Builds the model for one configured sub-device. The catalog entry found by vendor and product id
 * picks the maker, and the parsed URI supplies the bus address or, for one meter, a serial number.
 * A generator seeded from the given seed is made fresh on each call, so one seed, config and start
 * time give the same start state every time within one build.
 */
#include "gateway-sim/model_factory.h"

#include <random>

#include "gateway-sim/delixi_meter.h"
#include "gateway-sim/device_address.h"
#include "gateway-sim/device_catalog.h"
#include "gateway-sim/dooya_curtain.h"
#include "gateway-sim/en512_sensor.h"
#include "gateway-sim/hongfa_breaker.h"
#include "gateway-sim/imega_switch.h"
#include "gateway-sim/infrared_controller.h"
#include "gateway-sim/jala_breaker.h"
#include "gateway-sim/jiandarenke_sensors.h"
#include "gateway-sim/maiduoqi_breaker.h"
#include "gateway-sim/qicheng_meter.h"
#include "gateway-sim/sutong_breaker.h"

namespace gateway_sim {
namespace {

double Uniform(std::minstd_rand& rng, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(rng);
}

// A breaker starts closed with a few years of consumption behind it.
BreakerState StartBreaker(std::minstd_rand& rng, TimePoint start) {
  // Each call consumes draws from rng in argument order. Adding or reordering draws shifts every
  // later value for the same seed.
  return BreakerState(true, Uniform(rng, 50, 5000), Uniform(rng, 0.3, 3.0), start);
}

// A meter carries a floor's load.
EnergyCounter StartMeter(std::minstd_rand& rng, TimePoint start) {
  return EnergyCounter(Uniform(rng, 1000, 90000), Uniform(rng, 2.0, 15.0), start);
}

std::unique_ptr<DeviceModel> MakeDelixi(const DeviceAddress& address, std::minstd_rand& rng, TimePoint start) {
  // This meter's address comes from the URI parameter "sn", not from the bus field. A missing sn,
  // or a serial AddressFromSerial rejects, gives no model.
  auto serial = address.params.find("sn");
  if (serial == address.params.end()) return nullptr;
  auto meterAddress = DelixiMeter::AddressFromSerial(serial->second);
  if (!meterAddress) return nullptr;
  return std::make_unique<DelixiMeter>(*meterAddress, StartMeter(rng, start));
}

std::unique_ptr<DeviceModel> MakeModbus(std::string_view name, uint8_t bus, uint32_t seed, std::minstd_rand& rng,
                                        TimePoint start) {
  // The sensors take the raw seed, while breakers and meters draw their start state from rng.
  if (name == "EN512") return std::make_unique<EN512Sensor>(bus, seed);
  if (name == "RsWS") return std::make_unique<TemperatureHumiditySensor>(bus, seed);
  if (name == "RsYG") return std::make_unique<SmokeSensor>(bus);
  if (name == "DWR01") return std::make_unique<WaterSensor>(bus);
  if (name == "RsKtcNo1Y1") return std::make_unique<InfraredController>(bus);
  if (name == "STB1L125") return std::make_unique<SutongBreaker>(bus, StartBreaker(rng, start));
  if (name == "JLIB563") return std::make_unique<JalaBreaker>(bus, StartBreaker(rng, start));
  if (name == "UEZ3SINGLE") {
    return std::make_unique<HongfaBreaker>(bus, HongfaBreaker::Phases::Single, StartBreaker(rng, start));
  }
  if (name == "UEZ3THREE") {
    return std::make_unique<HongfaBreaker>(bus, HongfaBreaker::Phases::Three, StartBreaker(rng, start));
  }
  if (name == "DTSU6866") return std::make_unique<QichengMeter>(bus, StartMeter(rng, start));
  if (name == "Elves9M") return std::make_unique<ImegaSwitch>(bus, StartBreaker(rng, start));
  if (name == "MqiThreePhase") return std::make_unique<MaiduoqiBreaker>(bus, StartBreaker(rng, start));
  // A catalog name with no model here gives nullptr.
  return nullptr;
}

}  // namespace

std::unique_ptr<DeviceModel> MakeDeviceModel(const DeviceConfig& config, uint32_t seed, TimePoint start) {
  const CatalogEntry* entry = FindModel(config.vendorID, config.productID);
  auto address = ParseDeviceAddress(config.uri);
  if (!entry || !address) return nullptr;
  std::minstd_rand rng(seed);
  if (entry->name == "DDSU6606") return MakeDelixi(*address, rng, start);
  if (entry->name == "DtSeries") {
    // The curtain takes a 16-bit address from 1 to 0xFFFF, while every other model needs one byte
    // from 1 to 0xFF.
    if (address->bus < 1 || address->bus > 0xFFFF) return nullptr;
    // Draws 0 to 10 inclusive and scales by 10, so the start position is a multiple of 10 from 0
    // to 100. A draw of 7 gives 70.
    const int position = std::uniform_int_distribution<int>(0, 10)(rng) * 10;
    return std::make_unique<DooyaCurtain>(static_cast<uint16_t>(address->bus), position, start);
  }
  if (address->bus < 1 || address->bus > 0xFF) return nullptr;
  return MakeModbus(entry->name, static_cast<uint8_t>(address->bus), seed, rng, start);
}

}  // namespace gateway_sim
