/*
 * Answers order submissions, cancellations and account queries for the simulated print service,
 * and builds resource files and zip archives for it. The constructor registers handlers that hold
 * the shared state only weakly; once that state is gone they return nothing and the simulator
 * tries its other answers. A submission books an order in the simulator with status 1, and a
 * cancellation finds it there and sets it to 9. The state's lock guards the counter, the records
 * and the accounts, and is not held during calls into the simulator.
 */
#include "testing/WebText.h"
#include "testing/PrintServiceOrders.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace zx::testing {

namespace {

// A null parent gives null, so lookups can be chained, as in Child(Child(submit, "bundles"),
// "bundle"), without a check between them.
xmlNode* Child(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) return c;
  return nullptr;
}

std::string Text(xmlNode* node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return out;
}

// A missing attribute and an empty one both give "", which atoi then reads as 0.
std::string Attr(xmlNode* node, const char* name) {
  xmlChar* value = node ? xmlGetProp(node, BAD_CAST name) : nullptr;
  std::string out = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

// Null when the text does not parse. Otherwise the caller must free the document, and its nodes
// are gone after that, so texts are copied out first.
xmlDoc* Parse(const std::string& text) {
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

const char* kError = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error code=\"1\" message=\"unexpected request\"/>\n";

}  // namespace

struct SimOrderPages::State {
  PrintServiceSim* sim = nullptr;
  SimSubmissionAnswer answer;
  mutable std::mutex lock;
  // With the prefix "A" the orders become "A1", "A2" and so on; counting under the lock keeps ids
  // apart when submissions arrive together.
  int next = 1;
  std::vector<SimSubmission> submissions;
  std::vector<std::string> cancellations;
  std::vector<Account> accounts;

  // The document must live until the bundles are read, since submit and b point into it. The order
  // is booked before the submission is recorded, so whoever sees the record finds the order.
  std::optional<std::string> Submit(const SimExchange& ex) {
    xmlDoc* doc = Parse(ex.request);
    xmlNode* submit = doc ? Child(xmlDocGetRootElement(doc), "submitorder") : nullptr;
    if (!submit) {
      if (doc) xmlFreeDoc(doc);
      return std::string(kError);
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<submitanswer>\n";
    std::string orderId;
    {
      std::lock_guard hold(lock);
      orderId = answer.orderIdPrefix + std::to_string(next++);
    }
    const SimSubmissionAnswer& a = answer;
    out += "<randomnum>" + XmlEscape(a.random) + "</randomnum>\n<orderid>" + XmlEscape(orderId) + "</orderid>\n";
    if (!a.transactionId.empty()) out += "<transactionid>" + XmlEscape(a.transactionId) + "</transactionid>\n";
    out += "<orderdatetime>" + XmlEscape(a.orderTime) + "</orderdatetime>\n<total>" + a.total + "</total>\n<tax>" + a.tax +
           "</tax>\n<shippingfee>" + a.shippingFee + "</shippingfee>\n<subtotal>" + a.subtotal + "</subtotal>\n";
    // Written as markup without escaping, so the address must already be well-formed XML; the same
    // goes for the amounts above.
    if (!a.address.empty()) out += a.address + "\n";
    out += "<UserAccount><UserName>" + XmlEscape(Text(Child(submit, "account"))) + "</UserName></UserAccount>\n<bundles>";
    SimOrderStatus order;
    order.orderId = orderId;
    order.random = a.random;
    order.status = 1;
    // Starts at the first bundle and takes each element after it whatever its name, skipping text
    // between them.
    for (xmlNode* b = Child(Child(submit, "bundles"), "bundle"); b; b = b->next) {
      if (b->type != XML_ELEMENT_NODE) continue;
      const int id = std::atoi(Attr(b, "id").c_str());
      out += "<bundle id=\"" + std::to_string(id) + "\" orderbundleid=\"" + std::to_string(a.orderBundleIdBase + id) +
             "\"/>";
      // The booked bundle carries the service's id, not the client's: with a base of 1000, bundle
      // 3 is booked and later reported as 1003.
      order.bundles.push_back({.id = a.orderBundleIdBase + id});
    }
    out += "</bundles>\n</submitanswer>\n";
    xmlFreeDoc(doc);
    sim->SetOrder(order);
    std::lock_guard hold(lock);
    submissions.push_back({orderId, ex.path, ex.request, out});
    return out;
  }

  // An empty body is left to the simulator's own sources, one of which cancels by query string.
  // Other requests are recorded even when refused, then answered "1" or "0", or with the error
  // document.
  std::optional<std::string> Cancel(const SimExchange& ex) {
    if (ex.request.empty()) return std::nullopt;
    xmlDoc* doc = Parse(ex.request);
    xmlNode* cancel = doc ? Child(xmlDocGetRootElement(doc), "cancelorder") : nullptr;
    const std::string id = Text(Child(cancel, "orderid"));
    // This element is compared with the random value booked at submission, not with the
    // transaction id sent back then.
    const std::string random = Text(Child(cancel, "transactionid"));
    if (doc) xmlFreeDoc(doc);
    {
      std::lock_guard hold(lock);
      cancellations.push_back(ex.request);
    }
    if (!cancel) return std::string(kError);
    std::optional<SimOrderStatus> order = sim->Order(id);
    if (!order || order->random != random) return std::string("0");
    order->status = 9;
    // Order() gave a copy, so the new status has to be written back.
    sim->SetOrder(*order);
    return std::string("1");
  }

  // The first account of that name answers. Product 12 with a count of 3 becomes <productid
  // num="3">12</productid>.
  std::optional<std::string> AccountAnswer(const SimExchange& ex) {
    xmlDoc* doc = Parse(ex.request);
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    const std::string name = Text(Child(root, "account"));
    if (doc) xmlFreeDoc(doc);
    if (!root) return std::string(kError);
    std::lock_guard hold(lock);
    for (const Account& account : accounts) {
      if (account.name != name) continue;
      std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request><account>" + XmlEscape(name) +
                        "</account><service discount=\"" + account.discount + "\">";
      for (const auto& [id, count] : account.products)
        out += "<productid num=\"" + std::to_string(count) + "\">" + std::to_string(id) + "</productid>";
      out += "</service></request>\n";
      return out;
    }
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error code=\"3\" message=\"unknown account\"/>\n");
  }
};

SimOrderPages::SimOrderPages(PrintServiceSim& sim, SimSubmissionAnswer answer, std::string cancelPath)
    : m_state(std::make_shared<State>()) {
  m_state->sim = &sim;
  m_state->answer = std::move(answer);
  // A strong reference would keep the state alive inside the simulator's handlers. A successful
  // lock() holds it until that request is answered.
  std::weak_ptr<State> weak = m_state;
  auto submit = [weak](const SimExchange& ex) -> std::optional<std::string> {
    auto state = weak.lock();
    return state ? state->Submit(ex) : std::nullopt;
  };
  sim.Handle(kWebBillingPath, submit);
  sim.Handle(kWebBillingCnPath, submit);
  sim.Handle(cancelPath, [weak](const SimExchange& ex) -> std::optional<std::string> {
    auto state = weak.lock();
    return state ? state->Cancel(ex) : std::nullopt;
  });
  sim.Handle(kAccountPath, [weak](const SimExchange& ex) -> std::optional<std::string> {
    auto state = weak.lock();
    return state ? state->AccountAnswer(ex) : std::nullopt;
  });
}

void SimOrderPages::SetAccounts(std::vector<Account> accounts) {
  std::lock_guard hold(m_state->lock);
  m_state->accounts = std::move(accounts);
}

std::vector<SimSubmission> SimOrderPages::Submissions() const {
  std::lock_guard hold(m_state->lock);
  return m_state->submissions;
}

std::vector<std::string> SimOrderPages::Cancellations() const {
  std::lock_guard hold(m_state->lock);
  return m_state->cancellations;
}

// No slash is added after customPath, so it must bring its own: "/res/", 12 and "a.zip" give
// "/res/12/a.zip".
void SetResourceFile(PrintServiceSim& sim, const std::string& customPath, int id, const std::string& name,
                     std::string bytes, const std::string& lastModified) {
  std::string path = customPath;
  path += std::to_string(static_cast<unsigned>(id));
  path += "/";
  path += name;
  sim.SetPicture(path, SimPicture{std::move(bytes), lastModified});
}

namespace {
// Low byte first, as zip needs: 0x5A21 is written as 21 5A. Higher bits are dropped.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
}  // namespace

// Entries are stored uncompressed, while their directory records gather in a second string that is
// appended at the end. Sizes and offsets must fit 32 bits, name lengths and the entry count 16. No
// entries gives just the 22-byte end record.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, content] : entries) {
    // Taken before the header is written, because the directory points at the header's start.
    // After "a.txt" with 10 bytes the next entry starts at 30 + 5 + 10 = 45.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const uint32_t size = static_cast<uint32_t>(content.size());
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 0);  // stored
    Put16(out, 0);
    Put16(out, 0x5A21);  // a date in 2025
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, 0);
    out += name;
    out += content;
    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x5A21);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    Put16(central, static_cast<uint32_t>(name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central += name;
  }
  // Must be read before the directory is appended, since the end record names where it starts.
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

}  // namespace zx::testing
