/*
 * Checks the TypeDescription trees json::describe builds from the JSON tables. A record lists its
 * keys in table order with each field's kind, width or type name, and lists and optionals carry
 * their element. A names table lists its strings, and an inner-tagged table carries its tag key
 * and variants, unit and strict ones included. json::Value is described as any.
 */
#include <gtest/gtest.h>

#include "contract/contract.h"

// The descriptions the TypeScript generator works from must follow the tables exactly.
namespace tarnwick::contract {
namespace {

using Kind = json::TypeDescription::Kind;
using TableKind = json::TableDescription::Kind;

// Keeps the keys in field order, so the comparisons below check order as well as content.
std::vector<std::string> keys_of(const std::vector<json::FieldDescription>& fields) {
  std::vector<std::string> out;
  for (const auto& field : fields) out.push_back(field.key);
  return out;
}

TEST(ContractDescriptionTest, RecordsListTheirFieldsInTableOrderWithTheirForms) {
  const auto type = json::describe<DriveDto>();
  ASSERT_EQ(type.kind, Kind::kTable);
  EXPECT_EQ(type.name, "DriveDto");
  const auto table = type.table();
  EXPECT_EQ(table.kind, TableKind::kRecord);
  EXPECT_EQ(keys_of(table.fields),
            (std::vector<std::string>{"id", "target", "threadId", "turn", "status",
                                      "failureMessage", "execution", "superseded", "result"}));
  EXPECT_EQ(table.fields[0].type.kind, Kind::kString);
  EXPECT_EQ(table.fields[1].type.name, "DriveTargetDto");
  // An optional is its own kind with the wrapped type in element, here a 32-bit unsigned, matching
  // "turn":null or a number in the golden drives.
  ASSERT_EQ(table.fields[3].type.kind, Kind::kOptional);
  EXPECT_EQ(table.fields[3].type.element->kind, Kind::kUnsigned);
  EXPECT_EQ(table.fields[3].type.element->bits, 32u);
  EXPECT_EQ(table.fields[7].type.kind, Kind::kBool);
  // Reading element->name shows result is described as an optional wrapping DriveResultDto.
  EXPECT_EQ(table.fields[8].type.element->name, "DriveResultDto");
}

TEST(ContractDescriptionTest, ListsEnumerationsAndTaggedRecordsAreDescribed) {
  const auto workspace = json::describe<GrillingWorkspaceDto>().table();
  // The workspace table has sixteen fields, checked by position.
  ASSERT_EQ(workspace.fields.size(), 16u);
  EXPECT_EQ(workspace.fields[0].type.kind, Kind::kUnsigned);
  EXPECT_EQ(workspace.fields[0].type.bits, 64u);
  EXPECT_EQ(workspace.fields[5].type.kind, Kind::kList);
  EXPECT_EQ(workspace.fields[5].type.element->kind, Kind::kString);
  EXPECT_EQ(workspace.fields[15].type.name, "RuntimeCapabilityChainDto");

  const auto names = json::describe<DeletionModeDto>().table();
  EXPECT_EQ(names.kind, TableKind::kNames);
  // The strings appear in the order of the DeletionModeDto names table.
  EXPECT_EQ(names.names, (std::vector<std::string>{"permanent", "recoverable",
                                                   "detachFromTarnwick", "unsupported"}));

  const auto usage = json::describe<DriveUsageReportDto>().table();
  EXPECT_EQ(usage.kind, TableKind::kInnerTagged);
  EXPECT_EQ(usage.tag_key, "state");
  ASSERT_EQ(usage.variants.size(), 2u);
  EXPECT_EQ(usage.variants[0].name, "reported");
  // Field indices count within the variant; the sixth field of the reported variant is the usage
  // scope.
  EXPECT_EQ(usage.variants[0].fields[5].type.name, "DriveUsageScopeDto");
  // A unit variant has no fields and is written as the tag alone, e.g. {"state":"unavailable"}.
  EXPECT_EQ(usage.variants[1].kind, json::VariantDescription::Kind::kUnit);

  const auto request = json::describe<StrictSetSpecAutoPublicationRequest>().table();
  // The "off" variant is strict and has no fields; the next variant has only capabilityId.
  EXPECT_TRUE(request.variants[0].strict);
  EXPECT_TRUE(request.variants[0].fields.empty());
  EXPECT_EQ(keys_of(request.variants[1].fields), std::vector<std::string>{"capabilityId"});

  const auto progress = json::describe<std::vector<HarnessAccountStatusDto>>();
  EXPECT_EQ(progress.kind, Kind::kList);
  EXPECT_EQ(progress.element->name, "HarnessAccountStatusDto");
  // An arbitrary JSON value is described as kAny.
  EXPECT_EQ(json::describe<json::Value>().kind, Kind::kAny);
}

}  // namespace
}  // namespace tarnwick::contract
