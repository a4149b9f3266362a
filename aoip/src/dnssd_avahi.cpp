#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include <arpa/inet.h>
#include <poll.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <vector>

#include "aoip/src/dnssd.hpp"
#include "src/serde/utf8.hpp"

namespace aoip::dnssd {

std::string Error::shown() const {
  if (!text.empty()) return text;
  switch (kind) {
    case ErrKind::InvalidInput:
      return "invalid input";
    case ErrKind::AddrInUse:
      return "address in use";
    case ErrKind::TimedOut:
      return "timed out";
    case ErrKind::Other:
      return "other error";
  }
  return "other error";
}

struct Client::Impl {
  AvahiSimplePoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // The live registrations made on this client.
  std::vector<Registration*> live;
  bool lost = false;
  // The wait the next iteration may make, and whether the last one had anything to run: a
  // timeout due (the client library runs one message read from the daemon per timeout) or a
  // descriptor ready.
  int wait_ms = 0;
  bool busy = false;

  // The daemon's records of this client are gone: a registration still pending or registered
  // reads as failed with `code`, an earlier failure keeps its own code.
  void lose(int code) {
    lost = true;
    for (auto* r : live)
      if (*r->cell_ == kPending || *r->cell_ == 0) *r->cell_ = code;
  }
  // The daemon takes a new host name: a record names its host, and the daemon never changes
  // one it holds, so each still pending or registered is withdrawn now...
  void withdraw();
  // ...and made again once the daemon runs under the new name.
  void commit_again();
};

namespace {

tl::unexpected<Error> fail(ErrKind k, std::string text = {}) {
  return tl::unexpected(Error{k, std::move(text)});
}

// Names and types go to the daemon as C strings: a NUL inside would cut them short.
std::optional<Error> check_names(std::string_view name, std::string_view type) {
  if (name.find('\0') != std::string_view::npos)
    return Error{ErrKind::InvalidInput, "a NUL in the name"};
  if (type.find('\0') != std::string_view::npos)
    return Error{ErrKind::InvalidInput, "a NUL in the type"};
  return std::nullopt;
}

// The TXT strings as avahi's list, in their order.
Result<AvahiStringList*> txt_list(std::span<const std::string> txt) {
  auto bytes = txt_record(txt);
  if (!bytes) return fail(ErrKind::InvalidInput, bytes.error());
  AvahiStringList* list = nullptr;
  if (!bytes->empty() && avahi_string_list_parse(bytes->data(), bytes->size(), &list) < 0)
    return fail(ErrKind::InvalidInput, "the TXT record over 64 KB");
  return list;
}

AvahiIfIndex iface(std::uint32_t i) {
  return i == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(i);
}

// The service into its group, committed: 0 or avahi's error.
int publish(AvahiEntryGroup* g, std::uint32_t if_index, const std::string& name,
            const std::string& type, std::uint16_t port, AvahiStringList* txt) {
  int rc = avahi_entry_group_add_service_strlst(g, iface(if_index), AVAHI_PROTO_INET,
                                                AvahiPublishFlags(0), name.c_str(), type.c_str(),
                                                nullptr, nullptr, port, txt);
  if (rc == 0) rc = avahi_entry_group_commit(g);
  return rc;
}

// The simple poll's own wait, told by avahi how long until its next timeout (0: one is due).
int poll_once(pollfd* fds, unsigned n, int next_ms, void* data) {
  auto* impl = static_cast<Client::Impl*>(data);
  const int wait =
      next_ms >= 0 && (impl->wait_ms < 0 || next_ms < impl->wait_ms) ? next_ms : impl->wait_ms;
  const int rc = ::poll(fds, n, wait);
  impl->busy = next_ms == 0 || rc > 0;
  return rc;
}

void on_client(AvahiClient* c, AvahiClientState state, void* data) {
  auto* impl = static_cast<Client::Impl*>(data);
  switch (state) {
    case AVAHI_CLIENT_FAILURE: {
      const int e = avahi_client_errno(c);
      impl->lose(e != 0 ? e : AVAHI_ERR_DISCONNECTED);
      break;
    }
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      impl->withdraw();
      break;
    case AVAHI_CLIENT_S_RUNNING:
      impl->commit_again();
      break;
    default:
      break;
  }
}

void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* cell) {
  auto* c = static_cast<std::int32_t*>(cell);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      *c = 0;
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      *c = kNameConflict;
      break;
    case AVAHI_ENTRY_GROUP_FAILURE: {
      const int e = avahi_client_errno(avahi_entry_group_get_client(g));
      *c = e != 0 ? e : -1;
      break;
    }
    default:
      break;
  }
}

}  // namespace

Result<std::unique_ptr<Client>> Client::make() {
  std::unique_ptr<Client> c(new Client);
  c->impl_ = std::make_unique<Impl>();
  c->impl_->poll = avahi_simple_poll_new();
  if (!c->impl_->poll) return fail(ErrKind::Other, "mDNS: no poll");
  avahi_simple_poll_set_func(c->impl_->poll, poll_once, c->impl_.get());
  int err = 0;
  c->impl_->client = avahi_client_new(avahi_simple_poll_get(c->impl_->poll), AvahiClientFlags(0),
                                      on_client, c->impl_.get(), &err);
  if (!c->impl_->client) return fail(ErrKind::Other, fmt::format("mDNS: {}", avahi_strerror(err)));
  return c;
}

Client::~Client() {
  if (!impl_) return;
  if (impl_->client) avahi_client_free(impl_->client);
  if (impl_->poll) avahi_simple_poll_free(impl_->poll);
}

void Client::iterate(int timeout_ms) {
  // The simple poll runs one event an iteration, and a host name change brings some three
  // messages a record: everything already there is run, without waiting past the first.
  impl_->wait_ms = timeout_ms;
  for (int k = 0; k < kEventsPerIterate; ++k) {
    // Its own time-out unbounded, avahi hands the poll the time until its next timeout.
    const int rc = avahi_simple_poll_iterate(impl_->poll, -1);
    if (rc < 0 && errno != EINTR) impl_->lose(AVAHI_ERR_FAILURE);
    if (rc != 0 || !impl_->busy) return;
    impl_->wait_ms = 0;
  }
}

bool Client::running() const {
  return avahi_client_get_state(impl_->client) == AVAHI_CLIENT_S_RUNNING;
}

bool Client::failed() const {
  return impl_->lost;
}

struct Registration::Group {
  AvahiEntryGroup* g = nullptr;
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // as last set: what a commit again lists
  bool withdrawn = false;        // emptied while the daemon takes a new host name
};

void Client::Impl::withdraw() {
  for (auto* r : live) {
    if (r->group_->withdrawn || (*r->cell_ != kPending && *r->cell_ != 0)) continue;
    // A group the daemon did not empty still holds the record naming the old host, and making
    // it again would meet the record itself: the daemon's failure, read as such now.
    if (const int rc = avahi_entry_group_reset(r->group_->g); rc != 0) {
      *r->cell_ = rc;
      continue;
    }
    r->group_->withdrawn = true;
    *r->cell_ = kPending;
  }
}

void Client::Impl::commit_again() {
  for (auto* r : live) {
    if (!r->group_->withdrawn) continue;
    r->group_->withdrawn = false;
    auto list = txt_list(r->group_->txt);
    const int rc =
        list ? publish(r->group_->g, r->if_index_, r->name_, r->type_, r->group_->port, *list)
             : AVAHI_ERR_INVALID_RECORD;
    if (list) avahi_string_list_free(*list);
    // Another client of the daemon took the name meanwhile: a clash as one found later.
    if (rc != 0) *r->cell_ = rc == AVAHI_ERR_COLLISION ? kNameConflict : rc;
  }
}

Result<std::unique_ptr<Registration>> Registration::make(Client& client, std::uint32_t if_index,
                                                         std::string_view name,
                                                         std::string_view type, std::uint16_t port,
                                                         std::span<const std::string> txt) {
  if (auto e = check_names(name, type)) return tl::unexpected(*e);
  auto list = txt_list(txt);
  if (!list) return tl::unexpected(list.error());
  std::unique_ptr<Registration> r(new Registration);
  r->cell_ = std::make_unique<std::int32_t>(kPending);
  r->if_index_ = if_index;
  r->name_ = name;
  r->type_ = type;
  r->group_ = new Group;
  r->group_->port = port;
  r->group_->txt.assign(txt.begin(), txt.end());
  r->group_->g = avahi_entry_group_new(client.impl()->client, on_group, r->cell_.get());
  if (!r->group_->g) {
    avahi_string_list_free(*list);
    return fail(ErrKind::Other,
                fmt::format("mDNS register: error {}", avahi_client_errno(client.impl()->client)));
  }
  const int rc = publish(r->group_->g, if_index, r->name_, r->type_, port, *list);
  avahi_string_list_free(*list);
  if (rc == AVAHI_ERR_COLLISION) return fail(ErrKind::AddrInUse);
  if (rc != 0) return fail(ErrKind::Other, fmt::format("mDNS register: error {}", rc));
  r->client_ = client.impl();
  r->client_->live.push_back(r.get());
  return r;
}

Registration::~Registration() {
  if (client_) std::erase(client_->live, this);
  if (group_) {
    if (group_->g) avahi_entry_group_free(group_->g);
    delete group_;
  }
}

Result<void> Registration::update_txt(std::span<const std::string> txt) {
  auto list = txt_list(txt);
  if (!list) return tl::unexpected(list.error());
  // A withdrawn record takes its new TXT when it is made again.
  const int rc = group_->withdrawn
                     ? 0
                     : avahi_entry_group_update_service_txt_strlst(
                           group_->g, iface(if_index_), AVAHI_PROTO_INET, AvahiPublishFlags(0),
                           name_.c_str(), type_.c_str(), nullptr, *list);
  avahi_string_list_free(*list);
  if (rc != 0) return fail(ErrKind::Other, fmt::format("mDNS update: error {}", rc));
  group_->txt.assign(txt.begin(), txt.end());
  return {};
}

namespace {

struct Slot {
  std::optional<Resolved> got;
};

void on_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                const char*, const char*, const char*, const char* host, const AvahiAddress* a,
                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* slot) {
  if (event != AVAHI_RESOLVER_FOUND || !host) return;
  Resolved r;
  r.host = serde::utf8::lossy(host);
  r.port = port;
  if (a && a->proto == AVAHI_PROTO_INET) r.addr = ntohl(a->data.ipv4.address);
  if (txt) {
    // The client library hands the strings over last first; the record keeps the wire order.
    AvahiStringList* ordered = avahi_string_list_reverse(avahi_string_list_copy(txt));
    r.txt.resize(65536);
    r.txt.resize(avahi_string_list_serialize(ordered, r.txt.data(), r.txt.size()));
    avahi_string_list_free(ordered);
  }
  static_cast<Slot*>(slot)->got = std::move(r);
}

}  // namespace

Result<Resolved> resolve(Client& client, std::uint32_t if_index, std::string_view name,
                         std::string_view type, int timeout_ms) {
  if (auto e = check_names(name, type)) return tl::unexpected(*e);
  Slot slot;
  const std::string n(name), t(type);
  auto* r = avahi_service_resolver_new(client.impl()->client, iface(if_index), AVAHI_PROTO_INET,
                                       n.c_str(), t.c_str(), "local", AVAHI_PROTO_INET,
                                       AvahiLookupFlags(0), on_resolve, &slot);
  if (!r)
    return fail(ErrKind::Other,
                fmt::format("mDNS resolve: error {}", avahi_client_errno(client.impl()->client)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!slot.got) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    client.iterate(static_cast<int>(std::min<long long>(left, 1000)));
  }
  avahi_service_resolver_free(r);
  if (!slot.got) return fail(ErrKind::TimedOut);
  return std::move(*slot.got);
}

}  // namespace aoip::dnssd
