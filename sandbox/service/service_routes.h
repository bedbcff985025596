#pragma once

namespace httplib {
class Server;
} // namespace httplib

class service_context;

// Each area of the service registers its paths on the server's router.
namespace auth_routes {
// Log-in by e-mail or phone, registration, password reset, SMS and e-mail codes.
void add(httplib::Server &server, service_context &context);
} // namespace auth_routes

namespace account_routes {
// The signed-in user's account record.
void add(httplib::Server &server, service_context &context);
} // namespace account_routes

namespace catalogue_routes {
// Service configuration, notice, plans, coupons and payment channels.
void add(httplib::Server &server, service_context &context);
} // namespace catalogue_routes

namespace order_routes {
// Buying a plan and the list of the user's orders.
void add(httplib::Server &server, service_context &context);
} // namespace order_routes

namespace subscription_routes {
// The SSR text and the proxy-core configuration behind each user's subscription token.
void add(httplib::Server &server, service_context &context);
} // namespace subscription_routes

namespace sandbox_pages {
// The outbox of codes, the payment page and the informational pages the client links to.
void add(httplib::Server &server, service_context &context);
} // namespace sandbox_pages
