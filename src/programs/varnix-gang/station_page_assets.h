#pragma once
// The station page's three files, served as they stand: nothing is loaded
// from the network and nothing is built.

#include <string_view>

namespace gang {

std::string_view station_page_html();
std::string_view station_page_css();
std::string_view station_page_js();

}  // namespace gang
