// The print-service simulator's order pages, added to a PrintServiceSim:
// the web-billing pages that take an order submission, the cancellation of
// an order, the account service, and resource files per resource id.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/PrintServiceSim.h"

namespace zx::testing {

// What the web-billing pages answer to a "submitorder".
struct SimSubmissionAnswer {
  std::string orderIdPrefix{"ORD-"};  // the order id is this and a running number
  std::string random{"RND-7"};
  std::string transactionId{"TX-1"};  // left out when empty
  std::string total{"25.50"}, tax{"1.50"}, shippingFee{"4.00"}, subtotal{"20.00"};
  std::string orderTime{"2026-12-12 10:00:00"};
  std::string address{"<address><name>Ann</name><pickup>N</pickup></address>"};  // left out when empty
  int orderBundleIdBase = 5000;  // bundle n gets this + n
};

// The submissions the pages took, in order.
struct SimSubmission {
  std::string orderId;
  std::string path;      // the page that took it
  std::string request;   // the "submitorder" document
  std::string answer;
};

class SimOrderPages {
 public:
  // Serves the web-billing pages (the paths of address entries 9 and 10)
  // on `sim`: a "submitorder" enters the order book with the answer's random
  // number and is answered with a submission answer; anything else gets an
  // "error" answer. `cancelPath`: the cancellation page (entry 7), which
  // takes a "cancelorder" naming the order id and, under "transactionid",
  // its random number, sets the order's status to 9 and answers "1" ("0"
  // for an unknown order or another random number). A request there without
  // a body is left to the simulator's own answer: the history manager's
  // cancel by query, at the cancel path.
  SimOrderPages(PrintServiceSim& sim, SimSubmissionAnswer answer, std::string cancelPath);

  // The account service (entry 13): an "account" request answers the
  // account's "service" with its discount and product counts.
  struct Account {
    std::string name;
    std::string discount;
    std::vector<std::pair<int, int>> products;  // (product id, count)
  };
  void SetAccounts(std::vector<Account> accounts);

  std::vector<SimSubmission> Submissions() const;
  // The cancellation documents received.
  std::vector<std::string> Cancellations() const;

  static constexpr const char* kWebBillingPath = "/onlineprint/CheckOut_Signin.aspx";
  static constexpr const char* kWebBillingCnPath = "/onlineprint/QDRM/webbilling.aspx";
  static constexpr const char* kAccountPath = "/WebOnlinePrint/GetAccount.aspx";
  // Where zx-printsim --orders takes the cart's cancellation: entry 7 has no
  // address of its own until a settings update names one.
  static constexpr const char* kDeletePath = "/onlineprint/deleteorder.aspx";

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// A resource file as the resource download fetches it: the custom resource
// path, the id and "/", then the name (a retailer part adds its code and "/"
// before the name). Served with a Last-Modified time; If-Modified-Since
// with that time is answered 304.
void SetResourceFile(PrintServiceSim& sim, const std::string& customPath, int id, const std::string& name,
                     std::string bytes, const std::string& lastModified = "Sat, 12 Dec 2026 10:00:00 GMT");

// A zip archive of the given (name, content) entries, stored without
// compression; names are taken as they are ("../x" included).
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace zx::testing
