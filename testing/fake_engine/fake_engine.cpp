// The fake engine's public face: the pushes' messages, and the rest handed to its server.
#include "testing/fake_engine/fake_engine.h"

#include "modules/vysp/vysp.h"
#include "platform/paths/paths.h"
#include "testing/fake_engine/internal/engine_server.h"

namespace irvos::testing {

FakeEngine::FakeEngine(FakeEngineConfig config)
    : server_(std::make_unique<fake_engine::EngineServer>(std::move(config))) {}

// Defined here because destroying the unique_ptr needs the complete EngineServer type, which
// engine_server.h brings in.
FakeEngine::~FakeEngine() = default;

bool FakeEngine::start(std::string* error) { return server_->start(error); }

void FakeEngine::stop() { server_->stop(); }

std::string FakeEngine::url() { return kEngineServiceUrl; }

std::string FakeEngine::socket_path() const { return paths::in_run_dir(kEngineServiceSocketName).string(); }

// Returned by value: changes to the result do not reach the server, and update_config() is the way
// to make them.
FakeEngineConfig FakeEngine::config() const { return server_->config(); }

void FakeEngine::update_config(const std::function<void(FakeEngineConfig&)>& change) { server_->update_config(change); }

void FakeEngine::set_fault(vysp_op_type_t request_type, AnswerFault fault) { server_->set_fault(request_type, fault); }

void FakeEngine::clear_faults() { server_->clear_faults(); }

// The server is given a function that encodes the message and supplies the codec context, the id
// and the send function itself, so this class needs to know nothing of the connections. The pose
// is captured by value, so the function does not depend on the caller's object if it runs after
// this call.
size_t FakeEngine::push_head_pose(const FakeHeadPose& pose, const PushOptions& options) {
    return server_->push(FakeSubscription::kHeadPose, options,
                         [pose](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
                             return vysp_subscription_headpose(context, id, pose.timestamp_us, pose.position,
                                                               pose.rotation, pose.position_validity,
                                                               pose.rotation_validity, send, user);
                         });
}

// Works like push_head_pose(), but the codec function takes the timestamp before the id here and
// after it there; mixed up, the two numbers could pass the compiler unnoticed. The URL pointer
// comes from the captured copy, which lives as long as the function object does.
size_t FakeEngine::push_device_list_change(const FakeDeviceListChange& change, const PushOptions& options) {
    return server_->push(FakeSubscription::kDeviceListChanges, options,
                         [change](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
                             return vysp_subscription_device_list_change(context, change.timestamp_us, id,
                                                                         change.url.c_str(), change.change,
                                                                         change.readiness, send, user);
                         });
}

size_t FakeEngine::release_held() { return server_->release_held(); }

std::vector<int> FakeEngine::subscribers(FakeSubscription kind) const { return server_->subscribers(kind); }

size_t FakeEngine::connection_count() const { return server_->connection_count(); }

void FakeEngine::drop_connections() { server_->drop_connections(); }

void FakeEngine::stop_listening() { server_->stop_listening(); }

bool FakeEngine::start_listening() { return server_->start_listening(); }

bool FakeEngine::listening() const { return server_->listening(); }

// The log belongs to the server, so the reference must not be used after this FakeEngine is gone.
ClientLog& FakeEngine::log() { return server_->log(); }

}  // namespace irvos::testing
