// Graph frames on an off-screen 1920 × 1080 image: a full frame of a fitted
// graph, a pan served from the pan cache, and hit-testing a pointer position.
#include "render_graphs.h"
#include "workbench/core/state.h"
#include "workbench/render/graph_renderer.h"
#include "workbench/render/view_transform.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace zarev;

// Fonts need a GUI application; made once, off-screen, on first use.
void ensureGuiApplication() {
    static std::unique_ptr<QGuiApplication> app = [] {
        std::unique_ptr<QGuiApplication> made;
        if (QCoreApplication::instance() == nullptr) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "zarev_bench";
            static char* argv[] = {name, nullptr};
            made = std::make_unique<QGuiApplication>(argc, argv);
        }
        return made;
    }();
}

struct FittedGraph {
    wb::State state;
    std::unique_ptr<wb::GraphRenderer> renderer;

    FittedGraph(std::size_t nodes, std::size_t edges) {
        ensureGuiApplication();
        bench::generateRenderGraph(state, nodes, edges);
        renderer = std::make_unique<wb::GraphRenderer>(state);
        renderer->setSurfaceSize(QSize(1920, 1080));
        wb::fitViewToGraph(state, QSizeF(1920, 1080));
    }
};

void BM_renderGraph(benchmark::State& st) {
    FittedGraph graph(static_cast<std::size_t>(st.range(0)), static_cast<std::size_t>(st.range(1)));
    graph.renderer->renderGraph({false});  // resolves the scene once
    for (auto _ : st) {
        graph.renderer->renderGraph({false});
        benchmark::DoNotOptimize(graph.renderer->screenImage().constBits());
    }
    st.counters["nodes"] = static_cast<double>(graph.state.graph.nodes.size());
    st.counters["edges"] = static_cast<double>(graph.state.graph.edges.size());
}
BENCHMARK(BM_renderGraph)->Args({5000, 10000})->Args({40000, 120000})->Unit(benchmark::kMillisecond);

void BM_renderPannedGraph(benchmark::State& st) {
    FittedGraph graph(40000, 120000);
    graph.state.view.isPanning = true;
    graph.renderer->renderPannedGraph();  // paints the cache
    const double startX = graph.state.view.panX;
    int step = 0;
    for (auto _ : st) {
        // Small drags around the start, always within the cache margin.
        graph.state.view.panX = startX + (step % 40) * 5 - 100;
        ++step;
        if (!graph.renderer->renderPannedGraph()) st.SkipWithError("pan cache unavailable");
    }
    st.counters["cachePaints"] = graph.renderer->panCachePaints();
}
BENCHMARK(BM_renderPannedGraph)->Unit(benchmark::kMillisecond);

void BM_hitTestGraph(benchmark::State& st) {
    FittedGraph graph(40000, 120000);
    wb::GraphScene& scene = graph.renderer->scene();
    // Pointer positions over the surface: on nodes, near edges and on empty space.
    std::mt19937 rng(3);
    std::vector<QPointF> points;
    for (int i = 0; i < 256; ++i) {
        if (i % 2 == 0) {
            const auto& node = scene.nodes()[rng() % scene.nodes().size()];
            points.push_back(wb::worldToScreen(graph.state.view, node.x, node.y));
        } else {
            points.emplace_back(rng() % 1920, rng() % 1080);
        }
    }
    std::size_t i = 0;
    for (auto _ : st) {
        const QPointF p = points[i++ % points.size()];
        int node = scene.findNodeAt(graph.state.view, p.x(), p.y());
        int edge = node < 0 ? scene.findEdgeAt(graph.state.view, p.x(), p.y()) : -1;
        benchmark::DoNotOptimize(node);
        benchmark::DoNotOptimize(edge);
    }
}
BENCHMARK(BM_hitTestGraph)->Unit(benchmark::kMicrosecond);

}  // namespace
