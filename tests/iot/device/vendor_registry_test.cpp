/*
 * Checks newProduct, which maps a vendor and product id to a new driver. Each known pair gives an
 * object of one exact class, and separate calls give separate objects. The breaker drivers come
 * unaddressed with no poll queries. Unknown products or vendors give nullptr and one error line
 * naming the id.
 */
#include "iot/device/new_product.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "iot/device/Imega/elves9m.h"
#include "iot/device/delixi/ddsu6606.h"
#include "iot/device/dooya/dt_series.h"
#include "iot/device/hongfa/uez3_single.h"
#include "iot/device/hongfa/uez3_three.h"
#include "iot/device/jala/jlib563.h"
#include "iot/device/jiandarenke/dwr01.h"
#include "iot/device/jiandarenke/rs_ktc_no1_y1.h"
#include "iot/device/jiandarenke/rs_ws.h"
#include "iot/device/jiandarenke/rs_yg.h"
#include "iot/device/maiduoqi/mqi_three_phase.h"
#include "iot/device/orvex/en512.h"
#include "iot/device/qicheng/dtsu6866.h"
#include "iot/device/sutong/stb1l125.h"
#include "support/log_capture.h"

namespace iot::device {
namespace {

using adapter::log::Level;
using testing_support::LogCapture;

TEST(VendorRegistryTest, BreakerVendorsGiveAFreshUnaddressedDriver) {
  struct Case {
    uint16_t vendor;
    uint16_t product;
    const std::type_info& type;
  };
  const Case cases[] = {
      {5, 1, typeid(sutong::STB1L125)},         {7, 1, typeid(jala::JLIB563)},     {7, 2, typeid(jala::JLIB563)},
      {8, 1, typeid(hongfa::UEZ3SINGLE)},       {8, 2, typeid(hongfa::UEZ3THREE)}, {10, 1, typeid(Imega::Elves9M)},
      {11, 1, typeid(maiduoqi::MqiThreePhase)},
  };
  for (const Case& c : cases) {
    const adapter::product::IProductPtr driver = newProduct(c.vendor, c.product);
    ASSERT_NE(driver, nullptr) << c.vendor << "/" << c.product;
    const adapter::product::IProduct& made = *driver;  // typeid of a plain reference: no side effect to warn of
    // typeid of a polymorphic reference is its dynamic type, so even a subclass of the expected
    // class fails.
    EXPECT_EQ(typeid(made), c.type) << c.vendor << "/" << c.product;
    EXPECT_TRUE(driver->GetQueryCMD(nullptr).empty());
    // The reference cast throws std::bad_cast, failing the test, if the driver is not a
    // BreakerTemplate.
    EXPECT_EQ(dynamic_cast<adapter::product::BreakerTemplate&>(*driver).address(), 0);
    // A second call must return a different object.
    EXPECT_NE(driver, newProduct(c.vendor, c.product));
  }
}

TEST(VendorRegistryTest, MeterSensorCurtainAndInfraredVendorsGiveAFreshDriver) {
  struct Case {
    uint16_t vendor;
    uint16_t product;
    const std::type_info& type;
  };
  const Case cases[] = {
      {1, 1, typeid(orvex::EN512)},        {2, 8, typeid(jiandarenke::RsWS)},        {2, 9, typeid(jiandarenke::RsYG)},
      {2, 10, typeid(jiandarenke::DWR01)}, {2, 12, typeid(jiandarenke::RsKtcNo1Y1)}, {6, 1, typeid(delixi::DDSU6606)},
      {9, 1, typeid(qicheng::DTSU6866)},   {12, 1, typeid(dooya::DtSeries)},
  };
  for (const Case& c : cases) {
    const adapter::product::IProductPtr driver = newProduct(c.vendor, c.product);
    ASSERT_NE(driver, nullptr) << c.vendor << "/" << c.product;
    const adapter::product::IProduct& made = *driver;  // typeid of a plain reference: no side effect to warn of
    EXPECT_EQ(typeid(made), c.type) << c.vendor << "/" << c.product;
    EXPECT_NE(driver, newProduct(c.vendor, c.product));
  }
  // These vendors refuse product 3 with the product message, not the vendor one.
  for (uint16_t vendor : {1, 2, 6, 9, 12}) {
    LogCapture logs;
    EXPECT_EQ(newProduct(vendor, 3), nullptr) << vendor;
    EXPECT_EQ(logs.count(Level::Error, "unknow product id:3"), 1) << vendor;
  }
}

TEST(VendorRegistryTest, UnknownVendorsAndProductsGiveNoDriver) {
  // 0, 3, 4 and 13 lie between or beside the known vendor ids; 65535 is the largest uint16_t.
  for (uint16_t vendor : {0, 3, 4, 13, 65535}) {
    LogCapture logs;
    EXPECT_EQ(newProduct(vendor, 1), nullptr) << vendor;
    EXPECT_EQ(logs.count(Level::Error, "unknown vendor id:" + std::to_string(vendor)), 1) << vendor;
  }
  // The breaker vendors refuse product 3 the same way.
  for (uint16_t vendor : {5, 7, 8, 10, 11}) {
    LogCapture logs;
    EXPECT_EQ(newProduct(vendor, 3), nullptr) << vendor;
    EXPECT_EQ(logs.count(Level::Error, "unknow product id:3"), 1) << vendor;
  }
}

}  // namespace
}  // namespace iot::device
