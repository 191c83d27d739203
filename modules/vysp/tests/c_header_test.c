/* The public headers compile as C: this file is built as C into the test program. */
#include "modules/vysp/vysp.h"

size_t vysp_c_message_size(void);

size_t vysp_c_message_size(void) {
    vysp_message_t message = {0};
    message.type = VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE;
    return sizeof message + (size_t)message.type * 0;
}
