// The store's devices and the sign-in's requests and codes.
#include "devservice/store.h"

namespace bv::dev {

// The hash is the primary key and revoked rows stay in the table, so a hash that was ever added is
// refused a second time with false.
bool Store::addDevice(const std::string& tokenHash, const std::string& studioID,
                      const std::string& device) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "INSERT INTO devices (token_hash, studio_id, device, created_at) VALUES (?, ?, ?, ?)");
  return st.bind(1, tokenHash).bind(2, studioID).bind(3, device).bind(4, nowSeconds()).run();
}

std::optional<std::string> Store::studioOfToken(const std::string& tokenHash) {
  std::lock_guard lock(mu_);
  // Unknown and revoked tokens give the same empty answer; the caller can't tell them apart.
  Statement st = db_->prepare("SELECT studio_id FROM devices WHERE token_hash = ? AND revoked = 0");
  st.bind(1, tokenHash);
  if (!st.next()) return std::nullopt;
  return st.text(0);
}

// Marks the row instead of deleting it, so devices() still lists the device. The revoked = 0
// condition makes the result count only fresh revocations: a second call for the same token
// returns 0, as does a failed statement.
int64_t Store::revokeToken(const std::string& tokenHash) {
  std::lock_guard lock(mu_);
  Statement st =
      db_->prepare("UPDATE devices SET revoked = 1 WHERE token_hash = ? AND revoked = 0");
  return st.bind(1, tokenHash).run() ? db_->changes() : 0;
}

int64_t Store::revokeStudio(const std::string& studioID) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("UPDATE devices SET revoked = 1 WHERE studio_id = ? AND revoked = 0");
  // changes() speaks of the connection's latest write, so it must be read before mu_ is released.
  return st.bind(1, studioID).run() ? db_->changes() : 0;
}

int64_t Store::revokeAll() {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare("UPDATE devices SET revoked = 1 WHERE revoked = 0");
  return st.run() ? db_->changes() : 0;
}

std::vector<Device> Store::devices(const std::string& studioID) {
  std::lock_guard lock(mu_);
  // An empty studioID makes the first test true for each row and lists all studios' devices. Each
  // plain ? is a parameter of its own, hence the same value bound twice.
  Statement st = db_->prepare(
      "SELECT studio_id, device, revoked, created_at FROM devices "
      "WHERE ? = '' OR studio_id = ? ORDER BY rowid");
  st.bind(1, studioID).bind(2, studioID);
  std::vector<Device> out;
  while (st.next()) out.push_back({st.text(0), st.text(1), st.integer(2) != 0, st.integer(3)});
  return out;
}

// Sign-in.

bool Store::addConnectRequest(const ConnectRequest& r) {
  std::lock_guard lock(mu_);
  // Requests nobody came back for are cleared here, when the next one arrives. The result is
  // ignored, because takeConnectRequest() checks the expiry again anyway.
  Statement purge = db_->prepare("DELETE FROM connect_requests WHERE expires_at < ?");
  purge.bind(1, nowSeconds()).run();
  Statement st = db_->prepare(
      "INSERT INTO connect_requests (id, port, state, challenge, device, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(1, r.id).bind(2, int64_t{r.port}).bind(3, r.state).bind(4, r.challenge);
  return st.bind(5, r.device).bind(6, r.expiresAt).run();
}

// Reads and deletes under one lock, so of two callers with the same id only the first gets the
// request.
std::optional<ConnectRequest> Store::takeConnectRequest(const std::string& id) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT id, port, state, challenge, device, expires_at FROM connect_requests WHERE id = ?");
  st.bind(1, id);
  if (!st.next()) return std::nullopt;
  ConnectRequest r{st.text(0), static_cast<int>(st.integer(1)),
                   st.text(2), st.text(3),
                   st.text(4), st.integer(5)};
  Statement del = db_->prepare("DELETE FROM connect_requests WHERE id = ?");
  // The delete comes before the expiry test, so an expired request is removed as well. The expiry
  // second itself still counts: with expiresAt 1000, a take at 1000 succeeds and one at 1001 does
  // not. A failed delete yields nothing, since the row could otherwise be taken again.
  if (!del.bind(1, id).run() || r.expiresAt < nowSeconds()) return std::nullopt;
  return r;
}

// Works like addConnectRequest(): expired codes go first, then the insert fails with false if the
// hash is already present.
bool Store::addCode(const std::string& codeHash, const CodeGrant& g) {
  std::lock_guard lock(mu_);
  Statement purge = db_->prepare("DELETE FROM codes WHERE expires_at < ?");
  purge.bind(1, nowSeconds()).run();
  Statement st = db_->prepare(
      "INSERT INTO codes (code_hash, studio_id, challenge, device, expires_at) VALUES (?, ?, ?, ?, "
      "?)");
  st.bind(1, codeHash).bind(2, g.studioID).bind(3, g.challenge).bind(4, g.device);
  return st.bind(5, g.expiresAt).run();
}

// A code is spent by the first take, even if the caller then rejects it for its challenge; there
// is no way to put it back short of addCode().
std::optional<CodeGrant> Store::takeCode(const std::string& codeHash) {
  std::lock_guard lock(mu_);
  Statement st = db_->prepare(
      "SELECT studio_id, challenge, device, expires_at FROM codes WHERE code_hash = ?");
  st.bind(1, codeHash);
  if (!st.next()) return std::nullopt;
  CodeGrant g{st.text(0), st.text(1), st.text(2), st.integer(3)};
  Statement del = db_->prepare("DELETE FROM codes WHERE code_hash = ?");
  if (!del.bind(1, codeHash).run() || g.expiresAt < nowSeconds()) return std::nullopt;
  return g;
}

}  // namespace bv::dev
