// JSON forms of the service records.
#include "service/records.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(Records, WrittenInTheirKeyOrder) {
  Me me{"st1", "North Light", "north", 1500, 10737418240};
  EXPECT_EQ(encodeJSONCompact(toJSON(me)),
            R"({"studio_id":"st1","studio_name":"North Light","studio_slug":"north",)"
            R"("storage_used_bytes":1500,"storage_limit_bytes":10737418240})");

  Gallery g{"g1", "Wedding", "2024-06-15", "draft", 3, "http://x/c.jpg", ""};
  EXPECT_EQ(encodeJSONCompact(toJSON(g)),
            R"({"id":"g1","title":"Wedding","event_date":"2024-06-15","status":"draft",)"
            R"("photo_count":3,"cover_url":"http://x/c.jpg"})");
  g.Slug = "wed";
  EXPECT_EQ(encodeJSONCompact(toJSON(g)),
            R"({"id":"g1","title":"Wedding","event_date":"2024-06-15","status":"draft",)"
            R"("photo_count":3,"cover_url":"http://x/c.jpg","slug":"wed"})");

  EXPECT_EQ(encodeJSONCompact(toJSON(ExistingPhoto{"a.jpg", std::nullopt, std::nullopt})),
            R"({"filename":"a.jpg","set_id":null,"orig_size_bytes":null})");
  EXPECT_EQ(encodeJSONCompact(toJSON(ExistingPhoto{"a.jpg", "s1", 0})),
            R"({"filename":"a.jpg","set_id":"s1","orig_size_bytes":0})");

  PhotoRow row{"p1", "g1", "",  "a.jpg", "image/jpeg", 2048, 1365, "2024-06-15T14:03:27Z",
               "ko", "kw", "kt"};
  EXPECT_EQ(encodeJSONCompact(toJSON(row)),
            R"({"id":"p1","gallery_id":"g1","set_id":"","filename":"a.jpg","mime":"image/jpeg",)"
            R"("width":2048,"height":1365,"taken_at":"2024-06-15T14:03:27Z","key_orig":"ko",)"
            R"("key_web":"kw","key_thumb":"kt"})");
  row.TakenAt.reset();
  EXPECT_TRUE(toJSON(row)["taken_at"].is_null());
}

TEST(Records, ReadTolerantly) {
  Me me;
  ASSERT_TRUE(fromJSON(toJSON(Me{"a", "b", "c", 1, 2}), me));
  EXPECT_EQ(me.StudioSlug, "c");
  EXPECT_EQ(me.Limit, 2);

  Me kept{"a", "b", "c", 1, 2};
  EXPECT_TRUE(fromJSON(Json::parse(R"({"studio_name":null,"unknown":{"x":1}})"), kept));
  EXPECT_EQ(kept.StudioName, "b");
  EXPECT_TRUE(fromJSON(Json(nullptr), kept));
  EXPECT_FALSE(fromJSON(Json::parse(R"({"storage_used_bytes":"12"})"), kept));
  EXPECT_FALSE(fromJSON(Json::parse(R"({"storage_used_bytes":1.5})"), kept));
  EXPECT_FALSE(fromJSON(Json::parse("[]"), kept));

  Gallery g;
  EXPECT_TRUE(fromJSON(Json::parse(R"({"id":"g","photo_count":7,"slug":null})"), g));
  EXPECT_EQ(g.PhotoCount, 7);
  EXPECT_EQ(g.Slug, "");

  ExistingPhoto p;
  EXPECT_TRUE(fromJSON(Json::parse(R"({"filename":"x","set_id":"s","orig_size_bytes":9})"), p));
  EXPECT_EQ(p.SetID, "s");
  EXPECT_EQ(p.Size, 9);
  ExistingPhoto q;
  EXPECT_TRUE(fromJSON(Json::parse(R"({"filename":"x","set_id":null})"), q));
  EXPECT_FALSE(q.SetID);
  EXPECT_FALSE(q.Size);
  EXPECT_FALSE(fromJSON(Json::parse(R"({"set_id":3})"), q));

  PhotoRow row;
  PhotoRow want{"p", "g", "s", "f", "image/png", 3, 4, "t", "o", "w", "k"};
  ASSERT_TRUE(fromJSON(toJSON(want), row));
  EXPECT_EQ(encodeJSONCompact(toJSON(row)), encodeJSONCompact(toJSON(want)));
}

}  // namespace
}  // namespace bv
