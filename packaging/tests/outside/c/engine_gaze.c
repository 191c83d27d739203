/* An application in C on the installed client library (built with pkg-config) that speaks to the
 * engine on its local service socket, as the client runtime does: it waits until the engine lists
 * a tracker, subscribes to that tracker's gaze through the engine, counts COUNT gaze points, then
 * subscribes to its head pose and counts POSES valid head-pose records (none when POSES is 0),
 * and asks the engine to launch the configuration application's calibration.
 *
 *   engine_gaze_c COUNT POSES
 *
 * Prints "tracker <serial number>", "<COUNT> gaze points", "<POSES> valid head poses" (when POSES
 * is not 0) and "config tool: op error <n>"; exit 0 when the gaze points and the valid head poses
 * came, 1 otherwise, 2 for a bad command line.
 *
 *   engine_gaze_c --head-pose RECORDS SERIAL...
 *
 * Waits until the engine lists the trackers of every SERIAL (at most four) and starts their head
 * pose, each on a client of its own, and takes the first RECORDS head-pose records of each. Prints "<serial>: <v> of <n> head poses valid" per tracker in the
 * order given; exit 0 when every tracker gave RECORDS records, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime, nanosleep */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <transport.h>
#include <vysp.h>

enum { kParserSize = 1024, kAnswerMs = 3000, kMaxTrackers = 4 };

/* One connection to the engine with the parser of what it receives. */
typedef struct connection_t {
    void* region;
    transport_t* transport;
    void* parser_buffer;
    vysp_context_t* parser;
} connection_t;

/* A client: a command connection (requests, answers) and a subscription connection (stream data). */
typedef struct client_t {
    connection_t commands;
    connection_t subscriptions;
    void* builder_buffer;
    vysp_context_t* builder;
    uint32_t next_id;
} client_t;

/* What the parsers have handed over. */
typedef struct inbox_t {
    const char* listed_serial; /* the tracker a device listing looks for; null: the first listed */
    int record_limit;          /* head-pose records taken at most; 0: all */
    uint32_t awaited_id;
    int answered;
    vysp_op_error_t op_error;
    int devices;
    char url[VYSP_URL_SIZE];
    char serial_number[VYSP_SERIAL_NUMBER_SIZE];
    int gaze_points;
    int wanted_gaze_points;
    int head_poses;
    int valid_head_poses;
    int wanted_head_poses;
} inbox_t;

typedef struct sender_t {
    transport_t* transport;
    transport_error_t result;
} sender_t;

static void discard_log(void* user_data, transport_log_level_t level, const char* text) {
    (void)user_data;
    (void)level;
    (void)text;
}

static int64_t now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void pause_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void keep(const vysp_message_t* message, void* user_data) {
    inbox_t* inbox = user_data;
    if (message->type == VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT) {
        ++inbox->gaze_points;
        return;
    }
    if (message->type == VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE) {
        const vysp_head_pose_data_t* pose = &message->payload.head_pose;
        if (inbox->record_limit > 0 && inbox->head_poses >= inbox->record_limit) return;
        ++inbox->head_poses;
        if (pose->position_validity == 1 && pose->rotation_validity_x == 1 && pose->rotation_validity_y == 1 &&
            pose->rotation_validity_z == 1) {
            ++inbox->valid_head_poses;
        }
        return;
    }
    if (message->id != inbox->awaited_id) return;
    inbox->answered = 1;
    inbox->op_error = message->payload.result.op_error;
    if (message->type != VYSP_OP_TYPE_RESPONSE_LIST_DEVICES) return;
    inbox->devices = 0;
    for (int32_t i = 0; i < message->payload.response_list_devices.device_count; ++i) {
        const vysp_device_info_t* device = &message->payload.response_list_devices.devices[i];
        if (inbox->listed_serial != NULL && strcmp(inbox->listed_serial, device->serial_number) != 0) continue;
        inbox->devices = 1;
        snprintf(inbox->url, sizeof inbox->url, "%s", device->url);
        snprintf(inbox->serial_number, sizeof inbox->serial_number, "%s", device->serial_number);
        return;
    }
}

static int answered(const inbox_t* inbox) { return inbox->answered; }
static int enough_gaze(const inbox_t* inbox) { return inbox->gaze_points >= inbox->wanted_gaze_points; }
static int enough_head_poses(const inbox_t* inbox) { return inbox->valid_head_poses >= inbox->wanted_head_poses; }
static int enough_records(const inbox_t* inbox) { return inbox->head_poses >= inbox->record_limit; }

/* Connects in `mode`, again for up to 10 s while the engine is not listening yet. */
static int open_connection(connection_t* connection, transport_mode_t mode) {
    connection->region = malloc(TRANSPORT_SOCKET_REGION_SIZE);
    connection->parser_buffer = malloc(kParserSize);
    if (connection->region == NULL || connection->parser_buffer == NULL ||
        vysp_context_create(&connection->parser, connection->parser_buffer, kParserSize, NULL, NULL) != VYSP_ERROR_NO_ERROR) {
        connection->parser = NULL;
        return 0;
    }
    if (transport_create(&connection->transport, connection->region, TRANSPORT_SOCKET_REGION_SIZE,
                         "irvos-vysp://veyraservices", discard_log, NULL) != TRANSPORT_ERROR_NO_ERROR) {
        connection->transport = NULL;
        return 0;
    }
    const int64_t give_up = now_ms() + 10000;
    while (transport_connect(connection->transport, mode, 1000000) != TRANSPORT_ERROR_NO_ERROR) {
        transport_disconnect(connection->transport);
        if (now_ms() > give_up) return 0;
        pause_ms(50);
    }
    return 1;
}

static void close_connection(connection_t* connection) {
    if (connection->transport != NULL) {
        transport_disconnect(connection->transport);
        transport_destroy(connection->transport);
    }
    if (connection->parser != NULL) vysp_context_destroy(connection->parser);
    free(connection->parser_buffer);
    free(connection->region);
}

/* Hands what arrives to the inbox until `done` or `ms` have passed; 0 when the connection failed. */
static int pump(connection_t* connection, inbox_t* inbox, int (*done)(const inbox_t*), int ms) {
    const int64_t deadline = now_ms() + ms;
    while (!done(inbox)) {
        const int64_t left = deadline - now_ms();
        if (left <= 0) return 1;
        transport_t* waited = connection->transport;
        const transport_error_t woken = transport_wait(&waited, 1, (uint64_t)(left < 100 ? left : 100) * 1000, NULL);
        if (woken == TRANSPORT_ERROR_TIMED_OUT) continue;
        size_t size = 0;
        const uint8_t* data = NULL;
        if (woken != TRANSPORT_ERROR_NO_ERROR ||
            transport_receive(connection->transport, &size, &data, NULL) != TRANSPORT_ERROR_NO_ERROR) {
            return 0;
        }
        if (size > 0 && vysp_parse_message(connection->parser, data, size, keep, inbox) == VYSP_ERROR_INVALID_DATA) {
            return 0;
        }
    }
    return 1;
}

static void send_frame(const void* data, size_t size, void* user_data) {
    sender_t* sender = user_data;
    sender->result = transport_send(sender->transport, data, size, 0);
}

/* The answer to the request just built into `sender` with `id`; 0 when none came. */
static int await_answer(client_t* client, inbox_t* inbox, uint32_t id, vysp_error_t built, const sender_t* sender) {
    inbox->awaited_id = id;
    inbox->answered = 0;
    if (built != VYSP_ERROR_NO_ERROR || sender->result != TRANSPORT_ERROR_NO_ERROR) return 0;
    return pump(&client->commands, inbox, answered, kAnswerMs) && inbox->answered;
}

static int open_client(client_t* client) {
    memset(client, 0, sizeof *client);
    client->next_id = 1;
    client->builder_buffer = malloc(kParserSize);
    return client->builder_buffer != NULL &&
           vysp_context_create(&client->builder, client->builder_buffer, kParserSize, NULL, NULL) == VYSP_ERROR_NO_ERROR &&
           open_connection(&client->commands, TRANSPORT_MODE_SERVICE_COMMANDS) &&
           open_connection(&client->subscriptions, TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS);
}

static void close_client(client_t* client) {
    close_connection(&client->commands);
    close_connection(&client->subscriptions);
    if (client->builder != NULL) vysp_context_destroy(client->builder);
    free(client->builder_buffer);
}

/* Each request on the command connection; 1 when the answer came (its op error in the inbox). */
static int initialize(client_t* client, inbox_t* inbox, const char* url) {
    sender_t sender = {client->commands.transport, TRANSPORT_ERROR_INTERNAL};
    const uint32_t id = client->next_id++;
    const uint32_t subscription_id = (uint32_t)transport_get_client_id(client->subscriptions.transport);
    return await_answer(client, inbox, id,
                        vysp_request_initialize(client->builder, id, url, subscription_id, send_frame, &sender), &sender);
}

static int list_devices(client_t* client, inbox_t* inbox) {
    sender_t sender = {client->commands.transport, TRANSPORT_ERROR_INTERNAL};
    const uint32_t id = client->next_id++;
    return await_answer(client, inbox, id, vysp_request_list_devices(client->builder, id, send_frame, &sender), &sender);
}

static int start_gaze(client_t* client, inbox_t* inbox) {
    sender_t sender = {client->commands.transport, TRANSPORT_ERROR_INTERNAL};
    const uint32_t id = client->next_id++;
    return await_answer(client, inbox, id, vysp_request_gaze_point_start(client->builder, id, send_frame, &sender),
                        &sender);
}

static int start_head_pose(client_t* client, inbox_t* inbox) {
    sender_t sender = {client->commands.transport, TRANSPORT_ERROR_INTERNAL};
    const uint32_t id = client->next_id++;
    return await_answer(client, inbox, id, vysp_request_headpose_start(client->builder, id, send_frame, &sender),
                        &sender);
}

static int launch_calibration(client_t* client, inbox_t* inbox) {
    sender_t sender = {client->commands.transport, TRANSPORT_ERROR_INTERNAL};
    const uint32_t id = client->next_id++;
    return await_answer(client, inbox, id, vysp_request_launch_config_tool(client->builder, id, 3, send_frame, &sender),
                        &sender);
}

static int fail(const char* what) {
    fprintf(stderr, "engine_gaze_c: %s\n", what);
    return 1;
}

/* Waits until the engine lists the tracker the inbox looks for (any, without a serial number);
 * 0 when it does not within 30 s. The engine lists a tracker once its platform module has taken
 * it up. */
static int wait_until_listed(client_t* engine, inbox_t* inbox) {
    const int64_t give_up = now_ms() + 30000;
    while (list_devices(engine, inbox) && inbox->devices == 0 && now_ms() < give_up) pause_ms(200);
    return inbox->devices != 0;
}

static int open_engine(client_t* engine, inbox_t* inbox) {
    return open_client(engine) && initialize(engine, inbox, "") && inbox->op_error == VYSP_OP_ERROR_NO_ERROR;
}

/* The tracker's gaze and head pose through the engine: 0 when `wanted` gaze points and
 * `wanted_poses` valid head poses came. */
static int count_gaze(client_t* engine, client_t* device, inbox_t* inbox, int wanted, int wanted_poses) {
    if (!open_engine(engine, inbox)) return fail("the engine does not answer on its service socket");
    if (!wait_until_listed(engine, inbox)) return fail("the engine lists no tracker");
    printf("tracker %s\n", inbox->serial_number);

    if (!open_client(device) || !initialize(device, inbox, inbox->url) || inbox->op_error != VYSP_OP_ERROR_NO_ERROR ||
        !start_gaze(device, inbox) || inbox->op_error != VYSP_OP_ERROR_NO_ERROR) {
        return fail("the engine did not start the tracker's gaze");
    }
    inbox->wanted_gaze_points = wanted;
    if (!pump(&device->subscriptions, inbox, enough_gaze, 30000)) return fail("the subscription connection failed");
    printf("%d gaze points\n", inbox->gaze_points < wanted ? inbox->gaze_points : wanted);
    if (wanted_poses > 0) {
        if (!start_head_pose(device, inbox) || inbox->op_error != VYSP_OP_ERROR_NO_ERROR) {
            return fail("the engine did not start the tracker's head pose");
        }
        inbox->wanted_head_poses = wanted_poses;
        if (!pump(&device->subscriptions, inbox, enough_head_poses, 30000)) {
            return fail("the subscription connection failed");
        }
        const int valid = inbox->valid_head_poses;
        printf("%d valid head poses\n", valid < wanted_poses ? valid : wanted_poses);
        if (inbox->valid_head_poses < wanted_poses) {
            fprintf(stderr, "engine_gaze_c: %d of %d head-pose records valid\n", inbox->valid_head_poses,
                    inbox->head_poses);
        }
    }
    if (launch_calibration(device, inbox)) printf("config tool: op error %u\n", (unsigned)inbox->op_error);
    return inbox->gaze_points >= wanted && inbox->valid_head_poses >= wanted_poses ? 0 : 1;
}

/* Initializes the client for `url` and starts its head pose, again for up to 30 s while the
 * engine refuses (a tracker that has just come back is taken up again first); 0 when it never
 * starts. */
static int start_head_pose_when_ready(client_t* device, inbox_t* inbox, const char* url) {
    const int64_t give_up = now_ms() + 30000;
    int initialized = 0;
    for (;;) {
        if (!initialized) initialized = initialize(device, inbox, url) && inbox->op_error == VYSP_OP_ERROR_NO_ERROR;
        if (initialized && start_head_pose(device, inbox) && inbox->op_error == VYSP_OP_ERROR_NO_ERROR) return 1;
        if (now_ms() > give_up) return 0;
        pause_ms(200);
    }
}

/* The first `records` head-pose records of each of `count` trackers, all subscribed at once: 0
 * when each gave that many. */
static int count_head_poses(client_t* engine, client_t* devices, inbox_t* inboxes, int records, int count,
                            char** serials) {
    inbox_t listing;
    memset(&listing, 0, sizeof listing);
    if (!open_engine(engine, &listing)) return fail("the engine does not answer on its service socket");
    for (int i = 0; i < count; ++i) {
        listing.listed_serial = serials[i];
        if (!wait_until_listed(engine, &listing)) return fail("the engine does not list every tracker");
        inboxes[i].record_limit = records;
        if (!open_client(&devices[i]) || !start_head_pose_when_ready(&devices[i], &inboxes[i], listing.url)) {
            return fail("the engine did not start a tracker's head pose");
        }
    }
    const int64_t give_up = now_ms() + 60000;
    int all = 0;
    while (!all && now_ms() < give_up) {
        all = 1;
        for (int i = 0; i < count; ++i) {
            if (!pump(&devices[i].subscriptions, &inboxes[i], enough_records, 100)) {
                return fail("a subscription connection failed");
            }
            all = all && enough_records(&inboxes[i]);
        }
    }
    for (int i = 0; i < count; ++i) {
        printf("%s: %d of %d head poses valid\n", serials[i], inboxes[i].valid_head_poses, inboxes[i].head_poses);
    }
    return all ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc >= 4 && argc <= 3 + kMaxTrackers && strcmp(argv[1], "--head-pose") == 0 && atoi(argv[2]) >= 1) {
        client_t engine;
        client_t devices[kMaxTrackers];
        inbox_t inboxes[kMaxTrackers];
        memset(&engine, 0, sizeof engine);
        memset(devices, 0, sizeof devices);
        memset(inboxes, 0, sizeof inboxes);
        const int count = argc - 3;
        const int status = count_head_poses(&engine, devices, inboxes, atoi(argv[2]), count, argv + 3);
        for (int i = 0; i < count; ++i) close_client(&devices[i]);
        close_client(&engine);
        return status;
    }
    if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[2]) < 0) {
        fprintf(stderr, "usage: engine_gaze_c COUNT POSES | engine_gaze_c --head-pose RECORDS SERIAL...\n");
        return 2;
    }
    client_t engine;
    client_t device;
    memset(&engine, 0, sizeof engine);
    memset(&device, 0, sizeof device);
    inbox_t inbox;
    memset(&inbox, 0, sizeof inbox);
    const int status = count_gaze(&engine, &device, &inbox, atoi(argv[1]), atoi(argv[2]));
    close_client(&device);
    close_client(&engine);
    return status;
}
