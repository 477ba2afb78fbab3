#include "TAlignLayout.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The window's own arrangement: the pages on the bottom edge come first in
// sibling order, the toolbar on top after them (raised above the pages), a
// client child, and a child without alignment that must stay where it is.
struct AlignFixture {
    QWidget container;
    QWidget *pages = child("alBottom", 537);
    QWidget *toolbar = child("alTop", 41);
    QWidget *body = child("alClient", 17);
    QWidget *loose = child(nullptr, 20);

    AlignFixture()
    {
        loose->setGeometry(700, 5, 30, 20);
        toolbar->raise();
        TAlignLayout::install(&container);
    }

    QWidget *child(const char *align, int height)
    {
        auto *w = new QWidget(&container);
        if (align)
            w->setProperty("align", QString::fromLatin1(align));
        w->resize(100, height);
        return w;
    }

    void resizeTo(QSize size)
    {
        container.resize(size);
        container.show();
        container.layout()->activate();
    }
};

struct SizeCase {
    const char *name;
    QSize container;
    QRect toolbar;
    QRect pages;
    QRect body;
};

class AlignLayoutSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AlignLayoutSizes, edgesFollowTheContainer)
{
    const SizeCase &c = GetParam();
    AlignFixture f;
    f.resizeTo(c.container);

    EXPECT_EQ(f.toolbar->geometry(), c.toolbar);
    EXPECT_EQ(f.pages->geometry(), c.pages);
    EXPECT_EQ(f.body->geometry(), c.body);
    EXPECT_EQ(f.loose->geometry(), QRect(700, 5, 30, 20)) << "a child without alignment keeps its place";
    // The layout leaves the stacking alone: the toolbar stays above the pages.
    EXPECT_EQ(f.container.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).constLast(), f.toolbar);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AlignLayoutSizes,
    ::testing::Values(
        SizeCase{"design", {829, 578}, {0, 0, 829, 41}, {0, 41, 829, 537}, {0, 41, 829, 0}},
        SizeCase{"taller_opens_a_gap_for_the_client", {829, 700}, {0, 0, 829, 41}, {0, 163, 829, 537}, {0, 41, 829, 122}},
        SizeCase{"shorter_slides_pages_under_toolbar", {829, 500}, {0, 0, 829, 41}, {0, -37, 829, 537}, {0, 41, 829, 0}},
        SizeCase{"wider_only_stretches", {1200, 578}, {0, 0, 1200, 41}, {0, 41, 1200, 537}, {0, 41, 1200, 0}},
        SizeCase{"far_too_small", {10, 20}, {0, 0, 10, 41}, {0, -517, 10, 537}, {0, 41, 10, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AlignLayout, topsStackInSiblingOrderBeforeBottomsAndClientTakesTheRest)
{
    QWidget container;
    const auto make = [&](const char *align, int height) {
        auto *w = new QWidget(&container);
        w->setProperty("align", QString::fromLatin1(align));
        w->resize(10, height);
        return w;
    };
    QWidget *client = make("alClient", 5);
    QWidget *bottom1 = make("alBottom", 30);
    QWidget *top1 = make("alTop", 10);
    QWidget *bottom2 = make("alBottom", 20);
    QWidget *top2 = make("alTop", 15);
    TAlignLayout::install(&container);
    container.resize(200, 300);
    container.show();
    container.layout()->activate();

    EXPECT_EQ(top1->geometry(), QRect(0, 0, 200, 10));
    EXPECT_EQ(top2->geometry(), QRect(0, 10, 200, 15));
    EXPECT_EQ(bottom1->geometry(), QRect(0, 270, 200, 30));
    EXPECT_EQ(bottom2->geometry(), QRect(0, 250, 200, 20));
    EXPECT_EQ(client->geometry(), QRect(0, 25, 200, 225));

    // A child's own new height is kept on the next pass.
    top1->resize(top1->width(), 40);
    container.resize(220, 300);
    EXPECT_EQ(top1->geometry(), QRect(0, 0, 220, 40));
    EXPECT_EQ(client->geometry(), QRect(0, 55, 220, 195));
}

TEST(AlignLayout, hiddenChildTakesNoSpace)
{
    QWidget container;
    auto *hidden = new QWidget(&container);
    hidden->setProperty("align", QStringLiteral("alTop"));
    hidden->resize(10, 50);
    auto *client = new QWidget(&container);
    client->setProperty("align", QStringLiteral("alClient"));
    TAlignLayout::install(&container);
    hidden->hide();
    container.resize(100, 100);
    container.show();
    container.layout()->activate();
    EXPECT_EQ(client->geometry(), QRect(0, 0, 100, 100));
}

TEST(AlignLayout, containerCanBeMadeSmallerThanItsChildren)
{
    AlignFixture f;
    f.resizeTo({829, 578});
    EXPECT_EQ(f.container.minimumSizeHint(), QSize(0, 0));
    EXPECT_EQ(f.container.minimumSize(), QSize(0, 0));
    f.container.resize(120, 60);
    f.container.layout()->activate();
    EXPECT_EQ(f.container.size(), QSize(120, 60));
}

TEST(AlignLayout, installAdoptsChildrenOnceAndReadsTheirAlignment)
{
    QWidget container;
    auto *a = new QWidget(&container);
    auto *b = new QWidget(&container);
    b->setProperty("align", QStringLiteral("alClient"));
    auto *other = new QWidget(&container);
    other->setProperty("align", QStringLiteral("alLeft"));

    TAlignLayout *layout = TAlignLayout::install(&container);
    EXPECT_EQ(TAlignLayout::install(&container), layout);
    EXPECT_EQ(layout->count(), 3);
    EXPECT_EQ(TAlignLayout::alignOf(a), TAlignLayout::alNone);
    EXPECT_EQ(TAlignLayout::alignOf(b), TAlignLayout::alClient);
    EXPECT_EQ(TAlignLayout::alignOf(other), TAlignLayout::alNone) << "an unknown value means no alignment";

    delete b;
    EXPECT_EQ(layout->count(), 2) << "a deleted child leaves the layout";
}

} // namespace
