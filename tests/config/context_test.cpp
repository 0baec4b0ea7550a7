#include "config/context.hpp"

#include <gtest/gtest.h>

namespace tirva::config {
namespace {

TEST(Context, IdentityPolicyAndIcon) {
    const Context context = generate_context();
    EXPECT_EQ(context.product_name, "Tirva");
    EXPECT_EQ(context.version, "0.1.0");
    EXPECT_EQ(context.identifier, "app.tirva.desktop");
    EXPECT_EQ(kDescription, "Push-to-talk dictation");
    EXPECT_EQ(kPackageName, "tirva");
    EXPECT_EQ(context.content_security_policy,
              "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self' "
              "'unsafe-inline'; img-src 'self' data:");
    ASSERT_EQ(context.default_icon_rgba.size(), 4096u);
    // The icon is a drawing, not a blank: corners clear, centre opaque.
    EXPECT_EQ(context.default_icon_rgba[3], 0);
    EXPECT_EQ(context.default_icon_rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace tirva::config
