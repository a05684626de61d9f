/*
 * Runs each keyring operation by driving one libsecret asynchronous call to its end on a private
 * main context. store, lookup and remove each copy their strings, then give a start lambda and a
 * finish lambda to run. run creates the context and pushes it as the thread default, so the
 * callback is dispatched there. It then iterates the context until on_ready marks the Call done or
 * the deadline timer fires. On a timeout it cancels the operation and iterates for a short grace
 * period more. Errors in the GIO or D-Bus domains become kUnavailable, and all others become
 * kFailed.
 */
#include "config/libsecret_store.h"

#include <libsecret/secret.h>

#include <string>

namespace tarnwick::config {

namespace {

// After a cancellation, libsecret answers at once unless the bus itself is stuck.
constexpr std::chrono::milliseconds kCancelGrace{2'000};

// A function-local static is built once, and its address stays valid for every call. The attribute
// list ends with a null name, which libsecret reads as its end.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.halvorne.coppervale-quorvale.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

// One pending operation. Left allocated when its answer never comes, so that nothing can touch
// freed memory; the callback runs only while its context is iterated by the calling thread.
struct Call {
  // Set only by on_ready, and read by iterate_until and run on the same thread.
  bool done = false;
  // Holds a reference taken in on_ready, which run drops after finish has read it.
  GAsyncResult* result = nullptr;
};

// Takes its own reference so the result outlives the callback until run hands it to finish and
// unrefs it.
void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  call->result = G_ASYNC_RESULT(g_object_ref(result));
  call->done = true;
}

// Iterates until the call is done or a one-shot timer on the same context sets expired. For
// example, a limit of 20,000 ms arms a 20,000 ms timer. The timer callback writes to a local flag,
// so the source is destroyed and unreffed before returning on both paths. A second call, with the
// grace limit, therefore starts a fresh timer.
void iterate_until(GMainContext* context, const Call& call, std::chrono::milliseconds limit) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!call.done && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

// Takes ownership of error and frees it after copying its message. A null message becomes empty
// text.
SecretStoreError classify(GError* error) {
  SecretStoreError out;
  out.message = error->message != nullptr ? error->message : "";
  // GIO and D-Bus errors mean the Secret Service could not be reached, so callers see the same
  // kUnavailable as with no service at all. Anything the service itself reports is kFailed.
  const bool unreachable = error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR;
  out.kind = unreachable ? SecretStoreErrorKind::kUnavailable : SecretStoreErrorKind::kFailed;
  g_error_free(error);
  return out;
}

// Starts an operation with (cancellable, callback, data), waits for it, and hands its result to
// `finish`, which answers the operation's outcome.
template <class Start, class Finish>
auto run(std::chrono::milliseconds deadline, Start start, Finish finish)
    -> decltype(finish(static_cast<GAsyncResult*>(nullptr))) {
  // Each call has its own context, so several threads can run at once and each dispatches only its
  // own callbacks.
  GMainContext* context = g_main_context_new();
  // As the thread default, this context receives the operation's callback instead of the global
  // one. It is popped before either return.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  // Heap-allocated because, when no answer comes even after cancelling, it is left allocated
  // rather than freed.
  auto* call = new Call;
  start(cancellable, &on_ready, call);
  iterate_until(context, *call, deadline);
  const bool timed_out = !call->done;
  // After the deadline, cancel and wait up to kCancelGrace for the operation to report back.
  if (timed_out) {
    g_cancellable_cancel(cancellable);
    iterate_until(context, *call, kCancelGrace);
  }
  g_main_context_pop_thread_default(context);
  g_object_unref(cancellable);
  // No answer even after cancelling: the Call is not freed, and the outcome is kUnavailable.
  if (!call->done) {
    g_main_context_unref(context);
    return std::unexpected(SecretStoreError{SecretStoreErrorKind::kUnavailable,
                                            "the keyring did not answer in time"});
  }
  auto outcome = finish(call->result);
  g_object_unref(call->result);
  delete call;
  g_main_context_unref(context);
  // A failure that came in only after the cancel is reported as a timeout, not as the error finish
  // produced. A success that arrived during the grace period is returned as it is.
  if (timed_out && !outcome) {
    return std::unexpected(SecretStoreError{SecretStoreErrorKind::kUnavailable,
                                            "the keyring did not answer in time"});
  }
  return outcome;
}

}  // namespace

// The label is service and account joined by a space; for example, "api" and "main" give "api
// main". The secret is passed with its length, so any bytes, NUL included, are kept.
std::expected<void, SecretStoreError> LibsecretSecretStore::store(std::string_view service,
                                                                  std::string_view account,
                                                                  std::string_view secret) {
  // Owned copies supply the NUL-terminated strings the varargs attribute list needs, which a
  // string_view does not promise.
  const std::string service_text(service);
  const std::string account_text(account);
  const std::string label = service_text + " " + account_text;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "text/plain");
  auto outcome = run(
      deadline_,
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        // Attributes are name/value pairs ended by nullptr; they must match the ones lookup and
        // remove pass, or the item is never found again.
        secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                     cancellable, callback, data, "service", service_text.c_str(),
                                     "account", account_text.c_str(), nullptr);
      },
      [](GAsyncResult* result) -> std::expected<void, SecretStoreError> {
        GError* error = nullptr;
        if (!secret_password_store_finish(result, &error)) {
          return std::unexpected(classify(error));
        }
        return {};
      });
  // The store's own reference is dropped here, whatever the outcome.
  secret_value_unref(value);
  return outcome;
}

// Answers an empty optional when no item has these attributes. The binary finish keeps the
// secret's exact bytes with their length.
std::expected<std::optional<std::string>, SecretStoreError> LibsecretSecretStore::lookup(
    std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  return run(
      deadline_,
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_password_lookup(schema(), cancellable, callback, data, "service",
                               service_text.c_str(), "account", account_text.c_str(), nullptr);
      },
      [](GAsyncResult* result) -> std::expected<std::optional<std::string>, SecretStoreError> {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_finish(result, &error);
        // An error wins over a value, and any value returned alongside it is released.
        if (error != nullptr) {
          if (value != nullptr) secret_value_unref(value);
          return std::unexpected(classify(error));
        }
        // No error and no value means nothing is stored under these attributes, which is not a
        // failure.
        if (value == nullptr) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(secret));
      });
}

// Removing an item that does not exist succeeds, because only a set error counts as failure.
std::expected<void, SecretStoreError> LibsecretSecretStore::remove(std::string_view service,
                                                                   std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  return run(
      deadline_,
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_password_clear(schema(), cancellable, callback, data, "service",
                              service_text.c_str(), "account", account_text.c_str(), nullptr);
      },
      [](GAsyncResult* result) -> std::expected<void, SecretStoreError> {
        GError* error = nullptr;
        // False without an error means there was nothing to remove.
        secret_password_clear_finish(result, &error);
        if (error != nullptr) return std::unexpected(classify(error));
        return {};
      });
}

}  // namespace tarnwick::config
