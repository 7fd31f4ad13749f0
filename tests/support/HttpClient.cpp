#include "tests/support/HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <stdexcept>
#include <strings.h>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

std::string THttpAnswer::field(const std::string& Name) const
{
    for (const auto& [name, value] : Fields)
        if (::strcasecmp(name.c_str(), Name.c_str()) == 0)
            return value;
    return {};
}

THttpAnswer httpRequest(int Port, const std::string& Method, const std::string& Target,
                        const std::string& Form)
{
    boost::asio::io_context context;
    beast::tcp_stream stream(context);
    stream.expires_after(std::chrono::seconds(10));
    beast::error_code error;
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(Port)),
                   error);
    if (error)
        throw std::runtime_error("cannot connect to port " + std::to_string(Port) + ": " +
                                 error.message());
    http::request<http::string_body> request(http::string_to_verb(Method), Target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(Port));
    request.set(http::field::connection, "close");
    if (!Form.empty()) {
        request.set(http::field::content_type, "application/x-www-form-urlencoded");
        request.body() = Form;
    }
    request.prepare_payload();
    http::write(stream, request, error);
    if (error)
        throw std::runtime_error("cannot send the request: " + error.message());
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(Method == "HEAD");
    http::read(stream, buffer, parser, error);
    if (error)
        throw std::runtime_error("no answer: " + error.message());
    const auto& response = parser.get();
    THttpAnswer answer;
    answer.Status = static_cast<int>(response.result_int());
    for (const auto& field : response)
        answer.Fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    answer.Body = response.body();
    stream.socket().shutdown(tcp::socket::shutdown_both, error);
    return answer;
}
