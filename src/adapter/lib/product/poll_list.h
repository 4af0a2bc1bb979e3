// A driver's poll list, made from its current address for each cycle rather
// than kept: a building has tens of thousands of sub-devices, each polled once
// a minute, and a kept list costs a vector and a string apiece. Only an
// address set again keeps the lists made so far, each successful SetURI's
// queries after the last, as a driver that appended to a kept list would.
#pragma once

#include <iterator>
#include <utility>
#include <vector>

#include "adapter/lib/product/query_msg.h"

namespace adapter::product {

class PollList {
 public:
  // Before the driver takes a new address; `makeForCurrent` makes the list
  // of the address it still has, without logging.
  template <class Make>
  void addressChanging(Make makeForCurrent) {
    if (addressSet_ && kept_.empty()) kept_ = makeForCurrent();
  }
  // Once the driver has taken the address; `made` is the new address's list.
  void addressTaken(std::vector<QueryMsg> made) {
    if (addressSet_) {
      kept_.insert(kept_.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    }
    addressSet_ = true;
  }
  // The list to poll; `makeForCurrent` as above.
  template <class Make>
  std::vector<QueryMsg> list(Make makeForCurrent) const {
    if (!kept_.empty() || !addressSet_) return kept_;
    return makeForCurrent();
  }

 private:
  bool addressSet_ = false;
  std::vector<QueryMsg> kept_;
};

}  // namespace adapter::product
