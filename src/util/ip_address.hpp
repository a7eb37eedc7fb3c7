#pragma once
// An IPv4 peer of a listener on "::" arrives as ::ffff:a.b.c.d; rules about
// addresses compare the IPv4 address it carries.
#include <boost/asio/ip/address.hpp>

namespace vantrel::util {

inline boost::asio::ip::address unmapped_address(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

}  // namespace vantrel::util
