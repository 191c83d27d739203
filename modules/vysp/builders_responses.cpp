// The engine's answers that carry more than op_error: initialize (features), display
// information, device list, profile list and current profile.
#include <memory>
#include <new>

#include "modules/vysp/internal/build.h"
#include "modules/vysp/internal/clamps.h"
#include "modules/vysp/internal/shared_tables.h"
#include "modules/vysp/vysp_builders.h"

using namespace irvos::vysp;

namespace {

// Gives a block back to the context's allocator.
struct Release {
    // Borrowed, not owned: the context must outlive the block, because its allocator is the one
    // that takes the memory back.
    const vysp_context* context;
    void operator()(void* block) const { context->release(block); }
};

// A vector of one built table per record, in order. The tables must all be built before the
// vector starts, so their offsets wait in a block from the caller's allocator.
template <typename Record, typename BuildOne>
auto table_list(vysp_context& context, const Record* records, int32_t count, BuildOne build_one) {
    using Offset = decltype(build_one(context.builder, records[0]));
    // The callers check count with valid_array before this cast. The decltype above it is not
    // evaluated, so records[0] is not read there even when the list is empty.
    const size_t n = static_cast<size_t>(count);
    // An empty list skips the allocator, so a null block means failure only when n is above 0. A
    // FlatBuffers offset takes 4 bytes, so five records need 20. The unique_ptr gives the block
    // back on every way out, including an exception from build_one, and does not call Release for
    // null.
    const std::unique_ptr<uint8_t, Release> block(n > 0 ? context.allocate(n * sizeof(Offset)) : nullptr,
                                                  Release{&context});
    if (n > 0 && block == nullptr) {
        // The return value is a vector offset with no room for an error code, so failure leaves as
        // an exception, as it does when the builder's own memory runs out.
        throw std::bad_alloc();
    }
    auto* offsets = reinterpret_cast<Offset*>(block.get());
    for (size_t i = 0; i < n; ++i) {
        // Each offset is counted from the end of the builder's buffer, so the ones already stored
        // stay right when a later record makes the buffer grow and move.
        offsets[i] = build_one(context.builder, records[i]);
    }
    // With n at 0 offsets is null, but CreateVector reads no element and writes a vector of length
    // 0. The elements are copied into the builder, so the block may go as soon as this returns.
    return context.builder.CreateVector(offsets, n);
}

}  // namespace

extern "C" vysp_error_t vysp_response_initialize(vysp_context_t* context, uint32_t id,
                                                 vysp_op_error_t op_error,
                                                 const vysp_features_t* features,
                                                 vysp_send_func_t send, void* send_user_data) {
    return build(context, __func__, features != nullptr, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     using T = flatbuf::response_initialize;
                     // Only the low byte of each flag travels; it is written as it is.
                     const auto flag = [&fbb](T::FlatBuffersVTableOffset field, uint32_t value) {
                         // The cast drops the upper bits: 0x102 is sent as 2, while 0x100 becomes
                         // 0. The last argument is the default, and a value equal to it is left
                         // out of the table, so a reader can't tell a 0 flag from an absent one.
                         fbb.AddElement<uint8_t>(field, static_cast<uint8_t>(value), 0);
                     };
                     // The table stays open until Finish. The flag lambda writes to the builder
                     // directly, not through table, so it may be called only between these two
                     // points, and no string, vector or other table may be built there.
                     flatbuf::response_initializeBuilder table(fbb);
                     table.add_op_error(fold_op_error(op_error));
                     flag(T::VT_FEATURE_1, features->feature_1);
                     flag(T::VT_FEATURE_2, features->feature_2);
                     flag(T::VT_FEATURE_3, features->feature_3);
                     flag(T::VT_FEATURE_4, features->feature_4);
                     flag(T::VT_FEATURE_5, features->feature_5);
                     flag(T::VT_FEATURE_6, features->feature_6);
                     flag(T::VT_FEATURE_7, features->feature_7);
                     flag(T::VT_FEATURE_8, features->feature_8);
                     flag(T::VT_FEATURE_9, features->feature_9);
                     flag(T::VT_FEATURE_10, features->feature_10);
                     flag(T::VT_FEATURE_11, features->feature_11);
                     flag(T::VT_FEATURE_12, features->feature_12);
#if defined(IRVOS_RESEARCH_BUILD)
                     // Other builds do not write this field, which looks to a reader the same as a
                     // flag of 0.
                     flag(T::VT_FEATURE_13, features->feature_13);
#endif
                     return op_ref(table.Finish());
                 });
}

extern "C" vysp_error_t vysp_response_get_display_info(vysp_context_t* context, uint32_t id,
                                                       vysp_op_error_t op_error,
                                                       const char* display_id,
                                                       uint32_t physical_size_mm_x,
                                                       uint32_t physical_size_mm_y,
                                                       vysp_send_func_t send,
                                                       void* send_user_data) {
    // The check does not look at op_error, so an answer that reports a failure needs a non-null
    // display_id too.
    return build(context, __func__, display_id != nullptr, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // The string is finished while the arguments are evaluated, before the
                     // answer's table opens. The two sizes are passed on as given, x before y;
                     // both are uint32_t, so the compiler would not notice a swap.
                     return op_ref(flatbuf::Createresponse_get_display_info(
                         fbb, fold_op_error(op_error), fbb.CreateString(display_id),
                         physical_size_mm_x, physical_size_mm_y));
                 });
}

extern "C" vysp_error_t vysp_response_list_devices(vysp_context_t* context, uint32_t id,
                                                   vysp_op_error_t op_error,
                                                   const vysp_device_info_t* devices,
                                                   int32_t count, vysp_send_func_t send,
                                                   void* send_user_data) {
    return build(context, __func__, valid_array(devices, count), id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // table_list takes the whole context because it needs the allocator as well
                     // as the builder. It builds in context->builder, the same builder that
                     // finish_and_send completes, and the list's offset has meaning only there.
                     const auto list = table_list(*context, devices, count, build_device_info);
                     return op_ref(flatbuf::Createresponse_list_devices(fbb, fold_op_error(op_error),
                                                                        list));
                 });
}

extern "C" vysp_error_t vysp_response_list_profiles(vysp_context_t* context, uint32_t id,
                                                    vysp_op_error_t op_error,
                                                    const vysp_profile_t* profiles,
                                                    int32_t count, vysp_send_func_t send,
                                                    void* send_user_data) {
    return build(context, __func__, valid_array(profiles, count), id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // Same route as the device list, with build_profile making each entry. The
                     // vector must be complete before the answer's table is started below.
                     const auto list = table_list(*context, profiles, count, build_profile);
                     return op_ref(flatbuf::Createresponse_list_profiles(
                         fbb, fold_op_error(op_error), list));
                 });
}

extern "C" vysp_error_t vysp_response_get_current_profile(vysp_context_t* context, uint32_t id,
                                                          vysp_op_error_t op_error,
                                                          const vysp_profile_t* profile,
                                                          vysp_send_func_t send,
                                                          void* send_user_data) {
    // A null profile is refused whatever op_error says, so a failure answer has to pass a record
    // as well.
    return build(context, __func__, profile != nullptr, id, send, send_user_data,
                 [&](flatbuffers::FlatBufferBuilder& fbb) {
                     // Built ahead of the answer, since tables can't be nested while one is open;
                     // the answer then holds just an offset to it.
                     const auto entry = build_profile(fbb, *profile);
                     return op_ref(flatbuf::Createresponse_get_current_profile(
                         fbb, fold_op_error(op_error), entry));
                 });
}
