#pragma once

#include "output/MqttSettings.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TMqttSubscriberOptions {
    TMqttBroker Broker;
    // For mqtts: the CA certificates that vouch for the broker; empty: the
    // system's.
    std::string CaFile;
    TMqttCredentials Credentials;
    // Topic filters, each taken with QoS 1.
    std::vector<std::string> Topics;
    // The broker keeps the session under this client ID while the subscriber
    // is away, and the QoS 1 messages of its subscriptions wait for it.
    // Empty: a session of its own each time, and nothing waits.
    std::string ClientId;
    // With a share group, the subscriptions are MQTT 5 shared ones,
    // $share/<group>/<filter>: the broker hands each message to one of the
    // group's subscribers, so that several share the load. The session is
    // MQTT 5's, kept while the subscriber is away (it does not expire), and
    // a Stop first takes the subscriptions back, so that the broker hands
    // this subscriber's share to the others from then on. (A subscriber that
    // dies keeps its subscriptions: a broker such as Mosquitto keeps handing
    // it its share, which waits in its session until it is back.)
    std::string ShareGroup;

    int KeepAliveSeconds = 60;
    // A connection without the broker's answer after this long is given up.
    int ConnectTimeoutMs = 30000;
    // The waits before connecting again, doubling from the first to the last.
    int RetryFirstMs = 1000;
    int RetryLastMs = 30000;
};

// A subscription to an MQTT broker through libmosquitto, on a thread of its
// own: it connects, subscribes to the topics, hands every message to the
// message function (on that thread, one at a time, in the order they came)
// and connects again whenever the connection is lost, waiting longer after
// each failure (a connection that the broker ends soon after it was made
// counts as one) until one lasts.
//
// What happens is told through Log, one line at a time, as the publisher
// tells it: the first subscription, the broker out of reach or refusing the
// credentials or the subscription (once, and again when it changes), and its
// return. No line holds the password.
class TMqttSubscriber {
public:
    // The payload is the library's, lent for the call.
    using TMessage = std::function<void(const std::string& Topic, std::string_view Payload)>;
    using TLog = std::function<void(const std::string& Line)>;

    // Starts connecting. Throws EMqtt when the thread cannot be started, a
    // topic filter is not one or the share group cannot be one.
    TMqttSubscriber(TMqttSubscriberOptions Options, TMessage OnMessage, TLog Log);
    // Stops as Stop does.
    ~TMqttSubscriber();

    TMqttSubscriber(const TMqttSubscriber&) = delete;
    TMqttSubscriber& operator=(const TMqttSubscriber&) = delete;

    // Ends the connection cleanly and the thread; no message is handed on
    // after it returns. In a share group, takes the subscriptions back first
    // and hands on what the broker sent before it confirmed that (for a few
    // seconds at most). Not from the message function. Harmless twice.
    void Stop();

    // Whether the subscriptions are in place now.
    bool Subscribed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
