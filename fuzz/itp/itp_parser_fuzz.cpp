// Feeds arbitrary bytes from a tracker through the itp input queue and parser, in blocks of a
// size the input chooses, into a tracker-sized region and a nearly empty one; then walks the
// same bytes as a payload with the node skipper and the configuration-key reader.
// Input: byte 0 picks the block size (0: all at once), the rest is the received stream.
// Built three times: for the client runtime's codec, with IRVOS_PLATMOD_BUILD for the platform
// module's revision (eye-tracker image rows, LED configuration lists, 520-byte values), and with
// IRVOS_RESEARCH_BUILD for the research build (face types, 512-byte key/value texts and
// configuration-key areas, an 8,192-byte region).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/src/itp/tree.h"

namespace {

void* fuzz_alloc(void*, uint32_t size) { return std::malloc(size); }
void fuzz_free(void*, void* memory) { std::free(memory); }
void fuzz_log(void*, itp_parser_log_level_t, const char*) {}

// Touches what the values point to, so that a bad pointer shows under the sanitizers.
uint64_t touch(const itp_package_t& package) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < package.value_count; ++i) {
        const itp_value_t& v = package.values[i];
        switch (v.type) {
            case ITP_VALUE_TYPE_STRING:
                // A notification is delivered even when its payload did not read; the text value it
                // failed on then has no text (the tracker reads such a notification as empty).
                if (v.data.string != nullptr || package.kind != ITP_PACKAGE_KIND_NOTIFICATION) sum += v.data.string[0];
                break;
            case ITP_VALUE_TYPE_BLOB:
                if (v.data.blob.size) sum += v.data.blob.data[v.data.blob.size - 1];
                break;
            case ITP_VALUE_TYPE_ROW:
                for (uint32_t c = 0; c < v.data.row.count; ++c) {
                    const itp_value_t& column = v.data.row.columns[c].value;
                    sum += column.type;
#if defined(IRVOS_PLATMOD_BUILD)
                    if (column.type == ITP_VALUE_TYPE_LED_CONFIGURATION_LIST) {
                        for (uint32_t l = 0; l < column.data.led_configurations.count; ++l) {
                            sum += column.data.led_configurations.items[l].first;
                        }
                    }
#endif
                }
                break;
            case ITP_VALUE_TYPE_STRING_ARRAY:
                for (uint32_t s = 0; s < v.data.string_array.count; ++s) sum += v.data.string_array.values[s][0];
                break;
            case ITP_VALUE_TYPE_KEY_VALUE_PAIRS:
            case ITP_VALUE_TYPE_KEY_VALUE_LIST:
                for (uint32_t k = 0; k < v.data.key_values.count; ++k) sum += v.data.key_values.items[k].value[0];
                break;
#if defined(IRVOS_PLATMOD_BUILD)
            case ITP_VALUE_TYPE_LED_CONFIGURATION_LIST:
                for (uint32_t l = 0; l < v.data.led_configurations.count; ++l) {
                    sum += v.data.led_configurations.items[l].third;
                }
                break;
#endif
#if defined(IRVOS_RESEARCH_BUILD)
            case ITP_VALUE_TYPE_CONFIG_KEY:
                // The whole area is readable, and its last byte is always zero (a text ends inside it).
                sum += v.data.config_key[0];
                if (v.data.config_key[ITP_CONFIG_KEY_AREA_SIZE - 1] != 0) std::abort();
                break;
#endif
            default: break;
        }
    }
    return sum;
}

void run_parser(const uint8_t* stream, size_t size, size_t block, uint32_t region_size) {
    std::vector<uint64_t> region((region_size + 7) / 8);
    itp_parser_t* parser = nullptr;
    if (itp_parser_create(&parser, region.data(), region_size, fuzz_log, nullptr, fuzz_alloc, fuzz_free, nullptr) !=
        ITP_PARSER_ERROR_NO_ERROR) {
        std::abort();
    }
    volatile uint64_t sink = 0;
    for (size_t offset = 0; offset < size; offset += block) {
        const size_t n = size - offset < block ? size - offset : block;
        if (itp_parser_add_data(parser, stream + offset, static_cast<uint32_t>(n)) != ITP_PARSER_ERROR_NO_ERROR) {
            std::abort();
        }
        itp_package_t package{};
        itp_parser_error_t error;
        while ((error = itp_parser_parse(parser, &package)) != ITP_PARSER_ERROR_NEED_MORE_DATA) {
            if (error == ITP_PARSER_ERROR_NO_ERROR) sink = sink + touch(package);
        }
    }
    itp_parser_destroy(parser);
}

void walk_payload(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    sbuff_t s;
    sbuff_init_rd(&s, copy.data(), static_cast<uint32_t>(copy.size()));
    while (tree_skip_next(&s) == 0) {
    }
    std::vector<uint8_t> again(data, data + size);
    sbuff_init_rd(&s, again.data(), static_cast<uint32_t>(again.size()));
    tree_confkey_t key{};
    if (tree_decode_confkey(&s, &key) == 0 && key.value_type == TREE_CONFKEY_STRING) {
        volatile char c = key.value.string[0];
        (void)c;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The field decoders report type mismatches on standard output.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 24)) return 0;
    const size_t block = data[0] == 0 ? size : data[0];
#if defined(IRVOS_PLATMOD_BUILD)
    run_parser(data + 1, size - 1, block, ITP_PARSER_RECORD_SIZE + 36 * sizeof(itp_column_value_t));
#elif defined(IRVOS_RESEARCH_BUILD)
    run_parser(data + 1, size - 1, block, 8192);
#else
    run_parser(data + 1, size - 1, block, 4096);
#endif
    run_parser(data + 1, size - 1, block, ITP_PARSER_RECORD_SIZE + 100);
    walk_payload(data + 1, size - 1);
    return 0;
}
