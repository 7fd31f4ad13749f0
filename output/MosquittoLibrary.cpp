// The functions of libmosquitto, each a forwarder to the library's own,
// which is loaded at the first call (platform/LazyLibrary.h): a command that
// never speaks MQTT never loads it, nor TLS with it. There is one line for
// each function that <mosquitto.h> declares, so that code using any of them
// needs nothing here; the compiler checks each line against the header.
#include "platform/LazyLibrary.h"

#include <mosquitto.h>

namespace {

TLazyLibrary& mosquittoLibrary()
{
    static TLazyLibrary library("libmosquitto.so.1", "The MQTT library");
    return library;
}

} // namespace

#define LUMIVAR_LIBRARY mosquittoLibrary

LUMIVAR_FORWARD(mosquitto_lib_version, (int* major, int* minor, int* revision),
                (major, minor, revision))
LUMIVAR_FORWARD(mosquitto_lib_init, (), ())
LUMIVAR_FORWARD(mosquitto_lib_cleanup, (), ())
LUMIVAR_FORWARD(mosquitto_new, (const char* id, bool clean_session, void* obj),
                (id, clean_session, obj))
LUMIVAR_FORWARD(mosquitto_destroy, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_reinitialise,
                (struct mosquitto * mosq, const char* id, bool clean_session, void* obj),
                (mosq, id, clean_session, obj))
LUMIVAR_FORWARD(mosquitto_will_set,
                (struct mosquitto * mosq, const char* topic, int payloadlen, const void* payload,
                 int qos, bool retain),
                (mosq, topic, payloadlen, payload, qos, retain))
LUMIVAR_FORWARD(mosquitto_will_set_v5,
                (struct mosquitto * mosq, const char* topic, int payloadlen, const void* payload,
                 int qos, bool retain, mosquitto_property* properties),
                (mosq, topic, payloadlen, payload, qos, retain, properties))
LUMIVAR_FORWARD(mosquitto_will_clear, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_username_pw_set,
                (struct mosquitto * mosq, const char* username, const char* password),
                (mosq, username, password))
LUMIVAR_FORWARD(mosquitto_connect,
                (struct mosquitto * mosq, const char* host, int port, int keepalive),
                (mosq, host, port, keepalive))
LUMIVAR_FORWARD(mosquitto_connect_bind,
                (struct mosquitto * mosq, const char* host, int port, int keepalive,
                 const char* bind_address),
                (mosq, host, port, keepalive, bind_address))
LUMIVAR_FORWARD(mosquitto_connect_bind_v5,
                (struct mosquitto * mosq, const char* host, int port, int keepalive,
                 const char* bind_address, const mosquitto_property* properties),
                (mosq, host, port, keepalive, bind_address, properties))
LUMIVAR_FORWARD(mosquitto_connect_async,
                (struct mosquitto * mosq, const char* host, int port, int keepalive),
                (mosq, host, port, keepalive))
LUMIVAR_FORWARD(mosquitto_connect_bind_async,
                (struct mosquitto * mosq, const char* host, int port, int keepalive,
                 const char* bind_address),
                (mosq, host, port, keepalive, bind_address))
LUMIVAR_FORWARD(mosquitto_connect_srv,
                (struct mosquitto * mosq, const char* host, int keepalive,
                 const char* bind_address),
                (mosq, host, keepalive, bind_address))
LUMIVAR_FORWARD(mosquitto_reconnect, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_reconnect_async, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_disconnect, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_disconnect_v5,
                (struct mosquitto * mosq, int reason_code, const mosquitto_property* properties),
                (mosq, reason_code, properties))
LUMIVAR_FORWARD(mosquitto_publish,
                (struct mosquitto * mosq, int* mid, const char* topic, int payloadlen,
                 const void* payload, int qos, bool retain),
                (mosq, mid, topic, payloadlen, payload, qos, retain))
LUMIVAR_FORWARD(mosquitto_publish_v5,
                (struct mosquitto * mosq, int* mid, const char* topic, int payloadlen,
                 const void* payload, int qos, bool retain, const mosquitto_property* properties),
                (mosq, mid, topic, payloadlen, payload, qos, retain, properties))
LUMIVAR_FORWARD(mosquitto_subscribe, (struct mosquitto * mosq, int* mid, const char* sub, int qos),
                (mosq, mid, sub, qos))
LUMIVAR_FORWARD(mosquitto_subscribe_v5,
                (struct mosquitto * mosq, int* mid, const char* sub, int qos, int options,
                 const mosquitto_property* properties),
                (mosq, mid, sub, qos, options, properties))
LUMIVAR_FORWARD(mosquitto_subscribe_multiple,
                (struct mosquitto * mosq, int* mid, int sub_count, char* const* const sub, int qos,
                 int options, const mosquitto_property* properties),
                (mosq, mid, sub_count, sub, qos, options, properties))
LUMIVAR_FORWARD(mosquitto_unsubscribe, (struct mosquitto * mosq, int* mid, const char* sub),
                (mosq, mid, sub))
LUMIVAR_FORWARD(mosquitto_unsubscribe_v5,
                (struct mosquitto * mosq, int* mid, const char* sub,
                 const mosquitto_property* properties),
                (mosq, mid, sub, properties))
LUMIVAR_FORWARD(mosquitto_unsubscribe_multiple,
                (struct mosquitto * mosq, int* mid, int sub_count, char* const* const sub,
                 const mosquitto_property* properties),
                (mosq, mid, sub_count, sub, properties))
LUMIVAR_FORWARD(mosquitto_message_copy,
                (struct mosquitto_message * dst, const struct mosquitto_message* src), (dst, src))
LUMIVAR_FORWARD(mosquitto_message_free, (struct mosquitto_message * *message), (message))
LUMIVAR_FORWARD(mosquitto_message_free_contents, (struct mosquitto_message * message), (message))
LUMIVAR_FORWARD(mosquitto_loop_forever, (struct mosquitto * mosq, int timeout, int max_packets),
                (mosq, timeout, max_packets))
LUMIVAR_FORWARD(mosquitto_loop_start, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_loop_stop, (struct mosquitto * mosq, bool force), (mosq, force))
LUMIVAR_FORWARD(mosquitto_loop, (struct mosquitto * mosq, int timeout, int max_packets),
                (mosq, timeout, max_packets))
LUMIVAR_FORWARD(mosquitto_loop_read, (struct mosquitto * mosq, int max_packets),
                (mosq, max_packets))
LUMIVAR_FORWARD(mosquitto_loop_write, (struct mosquitto * mosq, int max_packets),
                (mosq, max_packets))
LUMIVAR_FORWARD(mosquitto_loop_misc, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_socket, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_want_write, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_threaded_set, (struct mosquitto * mosq, bool threaded), (mosq, threaded))
LUMIVAR_FORWARD(mosquitto_opts_set, (struct mosquitto * mosq, enum mosq_opt_t option, void* value),
                (mosq, option, value))
LUMIVAR_FORWARD(mosquitto_int_option, (struct mosquitto * mosq, enum mosq_opt_t option, int value),
                (mosq, option, value))
LUMIVAR_FORWARD(mosquitto_string_option,
                (struct mosquitto * mosq, enum mosq_opt_t option, const char* value),
                (mosq, option, value))
LUMIVAR_FORWARD(mosquitto_void_option,
                (struct mosquitto * mosq, enum mosq_opt_t option, void* value),
                (mosq, option, value))
LUMIVAR_FORWARD(mosquitto_reconnect_delay_set,
                (struct mosquitto * mosq, unsigned int reconnect_delay,
                 unsigned int reconnect_delay_max, bool reconnect_exponential_backoff),
                (mosq, reconnect_delay, reconnect_delay_max, reconnect_exponential_backoff))
LUMIVAR_FORWARD(mosquitto_max_inflight_messages_set,
                (struct mosquitto * mosq, unsigned int max_inflight_messages),
                (mosq, max_inflight_messages))
LUMIVAR_FORWARD(mosquitto_message_retry_set, (struct mosquitto * mosq, unsigned int message_retry),
                (mosq, message_retry))
LUMIVAR_FORWARD(mosquitto_user_data_set, (struct mosquitto * mosq, void* obj), (mosq, obj))
LUMIVAR_FORWARD(mosquitto_userdata, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_tls_set,
                (struct mosquitto * mosq, const char* cafile, const char* capath,
                 const char* certfile, const char* keyfile,
                 int (*pw_callback)(char* buf, int size, int rwflag, void* userdata)),
                (mosq, cafile, capath, certfile, keyfile, pw_callback))
LUMIVAR_FORWARD(mosquitto_tls_insecure_set, (struct mosquitto * mosq, bool value), (mosq, value))
LUMIVAR_FORWARD(mosquitto_tls_opts_set,
                (struct mosquitto * mosq, int cert_reqs, const char* tls_version,
                 const char* ciphers),
                (mosq, cert_reqs, tls_version, ciphers))
LUMIVAR_FORWARD(mosquitto_tls_psk_set,
                (struct mosquitto * mosq, const char* psk, const char* identity,
                 const char* ciphers),
                (mosq, psk, identity, ciphers))
LUMIVAR_FORWARD(mosquitto_ssl_get, (struct mosquitto * mosq), (mosq))
LUMIVAR_FORWARD(mosquitto_connect_callback_set,
                (struct mosquitto * mosq, void (*on_connect)(struct mosquitto*, void*, int)),
                (mosq, on_connect))
LUMIVAR_FORWARD(mosquitto_connect_with_flags_callback_set,
                (struct mosquitto * mosq, void (*on_connect)(struct mosquitto*, void*, int, int)),
                (mosq, on_connect))
LUMIVAR_FORWARD(mosquitto_connect_v5_callback_set,
                (struct mosquitto * mosq, void (*on_connect)(struct mosquitto*, void*, int, int,
                                                             const mosquitto_property* props)),
                (mosq, on_connect))
LUMIVAR_FORWARD(mosquitto_disconnect_callback_set,
                (struct mosquitto * mosq, void (*on_disconnect)(struct mosquitto*, void*, int)),
                (mosq, on_disconnect))
LUMIVAR_FORWARD(mosquitto_disconnect_v5_callback_set,
                (struct mosquitto * mosq, void (*on_disconnect)(struct mosquitto*, void*, int,
                                                                const mosquitto_property* props)),
                (mosq, on_disconnect))
LUMIVAR_FORWARD(mosquitto_publish_callback_set,
                (struct mosquitto * mosq, void (*on_publish)(struct mosquitto*, void*, int)),
                (mosq, on_publish))
LUMIVAR_FORWARD(mosquitto_publish_v5_callback_set,
                (struct mosquitto * mosq, void (*on_publish)(struct mosquitto*, void*, int, int,
                                                             const mosquitto_property* props)),
                (mosq, on_publish))
LUMIVAR_FORWARD(mosquitto_message_callback_set,
                (struct mosquitto * mosq,
                 void (*on_message)(struct mosquitto*, void*, const struct mosquitto_message*)),
                (mosq, on_message))
LUMIVAR_FORWARD(mosquitto_message_v5_callback_set,
                (struct mosquitto * mosq,
                 void (*on_message)(struct mosquitto*, void*, const struct mosquitto_message*,
                                    const mosquitto_property* props)),
                (mosq, on_message))
LUMIVAR_FORWARD(mosquitto_subscribe_callback_set,
                (struct mosquitto * mosq,
                 void (*on_subscribe)(struct mosquitto*, void*, int, int, const int*)),
                (mosq, on_subscribe))
LUMIVAR_FORWARD(mosquitto_subscribe_v5_callback_set,
                (struct mosquitto * mosq,
                 void (*on_subscribe)(struct mosquitto*, void*, int, int, const int*,
                                      const mosquitto_property* props)),
                (mosq, on_subscribe))
LUMIVAR_FORWARD(mosquitto_unsubscribe_callback_set,
                (struct mosquitto * mosq, void (*on_unsubscribe)(struct mosquitto*, void*, int)),
                (mosq, on_unsubscribe))
LUMIVAR_FORWARD(mosquitto_unsubscribe_v5_callback_set,
                (struct mosquitto * mosq, void (*on_unsubscribe)(struct mosquitto*, void*, int,
                                                                 const mosquitto_property* props)),
                (mosq, on_unsubscribe))
LUMIVAR_FORWARD(mosquitto_log_callback_set,
                (struct mosquitto * mosq,
                 void (*on_log)(struct mosquitto*, void*, int, const char*)),
                (mosq, on_log))
LUMIVAR_FORWARD(mosquitto_socks5_set,
                (struct mosquitto * mosq, const char* host, int port, const char* username,
                 const char* password),
                (mosq, host, port, username, password))
LUMIVAR_FORWARD(mosquitto_strerror, (int mosq_errno), (mosq_errno))
LUMIVAR_FORWARD(mosquitto_connack_string, (int connack_code), (connack_code))
LUMIVAR_FORWARD(mosquitto_reason_string, (int reason_code), (reason_code))
LUMIVAR_FORWARD(mosquitto_string_to_command, (const char* str, int* cmd), (str, cmd))
LUMIVAR_FORWARD(mosquitto_sub_topic_tokenise, (const char* subtopic, char*** topics, int* count),
                (subtopic, topics, count))
LUMIVAR_FORWARD(mosquitto_sub_topic_tokens_free, (char*** topics, int count), (topics, count))
LUMIVAR_FORWARD(mosquitto_topic_matches_sub, (const char* sub, const char* topic, bool* result),
                (sub, topic, result))
LUMIVAR_FORWARD(mosquitto_topic_matches_sub2,
                (const char* sub, size_t sublen, const char* topic, size_t topiclen, bool* result),
                (sub, sublen, topic, topiclen, result))
LUMIVAR_FORWARD(mosquitto_pub_topic_check, (const char* topic), (topic))
LUMIVAR_FORWARD(mosquitto_pub_topic_check2, (const char* topic, size_t topiclen), (topic, topiclen))
LUMIVAR_FORWARD(mosquitto_sub_topic_check, (const char* topic), (topic))
LUMIVAR_FORWARD(mosquitto_sub_topic_check2, (const char* topic, size_t topiclen), (topic, topiclen))
LUMIVAR_FORWARD(mosquitto_validate_utf8, (const char* str, int len), (str, len))
LUMIVAR_FORWARD(mosquitto_subscribe_simple,
                (struct mosquitto_message * *messages, int msg_count, bool want_retained,
                 const char* topic, int qos, const char* host, int port, const char* client_id,
                 int keepalive, bool clean_session, const char* username, const char* password,
                 const struct libmosquitto_will* will, const struct libmosquitto_tls* tls),
                (messages, msg_count, want_retained, topic, qos, host, port, client_id, keepalive,
                 clean_session, username, password, will, tls))
LUMIVAR_FORWARD(mosquitto_subscribe_callback,
                (int (*callback)(struct mosquitto*, void*, const struct mosquitto_message*),
                 void* userdata, const char* topic, int qos, const char* host, int port,
                 const char* client_id, int keepalive, bool clean_session, const char* username,
                 const char* password, const struct libmosquitto_will* will,
                 const struct libmosquitto_tls* tls),
                (callback, userdata, topic, qos, host, port, client_id, keepalive, clean_session,
                 username, password, will, tls))
LUMIVAR_FORWARD(mosquitto_property_add_byte,
                (mosquitto_property * *proplist, int identifier, uint8_t value),
                (proplist, identifier, value))
LUMIVAR_FORWARD(mosquitto_property_add_int16,
                (mosquitto_property * *proplist, int identifier, uint16_t value),
                (proplist, identifier, value))
LUMIVAR_FORWARD(mosquitto_property_add_int32,
                (mosquitto_property * *proplist, int identifier, uint32_t value),
                (proplist, identifier, value))
LUMIVAR_FORWARD(mosquitto_property_add_varint,
                (mosquitto_property * *proplist, int identifier, uint32_t value),
                (proplist, identifier, value))
LUMIVAR_FORWARD(mosquitto_property_add_binary,
                (mosquitto_property * *proplist, int identifier, const void* value, uint16_t len),
                (proplist, identifier, value, len))
LUMIVAR_FORWARD(mosquitto_property_add_string,
                (mosquitto_property * *proplist, int identifier, const char* value),
                (proplist, identifier, value))
LUMIVAR_FORWARD(mosquitto_property_add_string_pair,
                (mosquitto_property * *proplist, int identifier, const char* name,
                 const char* value),
                (proplist, identifier, name, value))
LUMIVAR_FORWARD(mosquitto_property_identifier, (const mosquitto_property* property), (property))
LUMIVAR_FORWARD(mosquitto_property_next, (const mosquitto_property* proplist), (proplist))
LUMIVAR_FORWARD(mosquitto_property_read_byte,
                (const mosquitto_property* proplist, int identifier, uint8_t* value,
                 bool skip_first),
                (proplist, identifier, value, skip_first))
LUMIVAR_FORWARD(mosquitto_property_read_int16,
                (const mosquitto_property* proplist, int identifier, uint16_t* value,
                 bool skip_first),
                (proplist, identifier, value, skip_first))
LUMIVAR_FORWARD(mosquitto_property_read_int32,
                (const mosquitto_property* proplist, int identifier, uint32_t* value,
                 bool skip_first),
                (proplist, identifier, value, skip_first))
LUMIVAR_FORWARD(mosquitto_property_read_varint,
                (const mosquitto_property* proplist, int identifier, uint32_t* value,
                 bool skip_first),
                (proplist, identifier, value, skip_first))
LUMIVAR_FORWARD(mosquitto_property_read_binary,
                (const mosquitto_property* proplist, int identifier, void** value, uint16_t* len,
                 bool skip_first),
                (proplist, identifier, value, len, skip_first))
LUMIVAR_FORWARD(mosquitto_property_read_string,
                (const mosquitto_property* proplist, int identifier, char** value, bool skip_first),
                (proplist, identifier, value, skip_first))
LUMIVAR_FORWARD(mosquitto_property_read_string_pair,
                (const mosquitto_property* proplist, int identifier, char** name, char** value,
                 bool skip_first),
                (proplist, identifier, name, value, skip_first))
LUMIVAR_FORWARD(mosquitto_property_free_all, (mosquitto_property * *properties), (properties))
LUMIVAR_FORWARD(mosquitto_property_copy_all,
                (mosquitto_property * *dest, const mosquitto_property* src), (dest, src))
LUMIVAR_FORWARD(mosquitto_property_check_command, (int command, int identifier),
                (command, identifier))
LUMIVAR_FORWARD(mosquitto_property_check_all, (int command, const mosquitto_property* properties),
                (command, properties))
LUMIVAR_FORWARD(mosquitto_property_identifier_to_string, (int identifier), (identifier))
LUMIVAR_FORWARD(mosquitto_string_to_property_info,
                (const char* propname, int* identifier, int* type), (propname, identifier, type))

#undef LUMIVAR_LIBRARY
