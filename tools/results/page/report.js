// Draws the report's charts from its data element. Each chart marks its canvas with the
// number of points it drew (data-points) once it has drawn, and the page marks <html> with
// the time all were drawn (data-drawn-ms, from performance.now()).
(function () {
    'use strict';

    var data = JSON.parse(document.getElementById('report-data').textContent);
    var style = getComputedStyle(document.documentElement);
    var colour = {
        pass: style.getPropertyValue('--pass').trim(),
        fail: style.getPropertyValue('--fail').trim(),
        none: style.getPropertyValue('--none').trim(),
        line: style.getPropertyValue('--line').trim()
    };
    var canvases = document.querySelectorAll('canvas[data-chart]');
    var drawn = 0;

    function percent(share) {
        return share === null ? null : Math.round(share * 1000) / 10;
    }

    // A share in per cent on the right; up to 100 % unless it is to show small shares.
    function percentAxis(title, small) {
        return {
            axis: 'y',
            position: 'right',
            min: 0,
            max: small ? undefined : 100,
            title: { display: true, text: title },
            ticks: { callback: function (value) { return value + ' %'; } },
            grid: { drawOnChartArea: false }
        };
    }

    function countAxis(title, stacked) {
        return {
            axis: 'y',
            position: 'left',
            beginAtZero: true,
            stacked: !!stacked,
            title: { display: true, text: title }
        };
    }

    Chart.register({
        id: 'drawnPoints',
        afterRender: function (chart) {
            var points = 0;
            chart.data.datasets.forEach(function (dataset, index) {
                if (!chart.isDatasetVisible(index)) {
                    return;
                }
                chart.getDatasetMeta(index).data.forEach(function (element) {
                    if (!element.skip && isFinite(element.x) && isFinite(element.y)) {
                        points += 1;
                    }
                });
            });
            var first = !chart.canvas.hasAttribute('data-points');
            chart.canvas.setAttribute('data-points', String(points));
            if (first) {
                drawn += 1;
                if (drawn === canvases.length) {
                    document.documentElement.setAttribute('data-drawn-ms',
                                                          performance.now().toFixed(1));
                }
            }
        }
    });
    Chart.defaults.animation = false;
    Chart.defaults.maintainAspectRatio = false;
    Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;

    var draw = {
        timeline: function () {
            var timeline = data.timeline;
            return {
                type: 'bar',
                data: {
                    labels: timeline.labels,
                    datasets: [
                        { label: '良率 Yield', type: 'line', data: timeline.yield.map(percent),
                          yAxisID: 'rate', borderColor: colour.line,
                          backgroundColor: colour.line, spanGaps: false, order: 0 },
                        { label: '通过 PASS', data: timeline.passed, backgroundColor: colour.pass,
                          stack: 'passes', yAxisID: 'count', order: 1 },
                        { label: '失败 FAIL', data: timeline.failed, backgroundColor: colour.fail,
                          stack: 'passes', yAxisID: 'count', order: 1 },
                        { label: '未判定 NONE', data: timeline.none, backgroundColor: colour.none,
                          stack: 'passes', yAxisID: 'count', order: 1 }
                    ]
                },
                options: {
                    scales: {
                        x: { stacked: true },
                        count: countAxis('测试次数 Passes', true),
                        rate: percentAxis('良率 Yield')
                    }
                }
            };
        },
        failures: function () {
            var failures = data.failures;
            return {
                type: 'bar',
                data: {
                    labels: failures.labels,
                    datasets: [
                        { label: '累计占比 Cumulative share', type: 'line',
                          data: failures.cumulativeShare.map(percent), yAxisID: 'rate',
                          borderColor: colour.line, backgroundColor: colour.line, order: 0 },
                        { label: '失败次数 FAIL passes', data: failures.counts,
                          backgroundColor: colour.fail, yAxisID: 'count', order: 1 }
                    ]
                },
                options: {
                    scales: {
                        count: countAxis('失败次数 FAIL passes'),
                        rate: percentAxis('累计占比 Cumulative share')
                    }
                }
            };
        },
        sockets: function () {
            var sockets = data.sockets;
            return {
                type: 'bar',
                data: {
                    labels: sockets.labels,
                    datasets: [
                        { label: '良率 Yield', data: sockets.yield.map(percent),
                          backgroundColor: colour.pass, yAxisID: 'rate' },
                        { label: '每小时网卡 Cards per hour', data: sockets.cardsPerHour,
                          backgroundColor: colour.line, yAxisID: 'pace' }
                    ]
                },
                options: {
                    scales: {
                        rate: { axis: 'y', min: 0, max: 100, position: 'left',
                                title: { display: true, text: '良率 Yield' },
                                ticks: { callback: function (value) { return value + ' %'; } } },
                        pace: { axis: 'y', beginAtZero: true, position: 'right',
                                title: { display: true, text: '每小时网卡 Cards per hour' },
                                grid: { drawOnChartArea: false } }
                    }
                }
            };
        },
        durations: function () {
            var durations = data.durations;
            return {
                type: 'bar',
                data: {
                    labels: durations.labels,
                    datasets: [
                        { label: '通过 PASS', data: durations.passed, backgroundColor: colour.pass },
                        { label: '失败 FAIL', data: durations.failed, backgroundColor: colour.fail },
                        { label: '未判定 NONE', data: durations.none, backgroundColor: colour.none }
                    ]
                },
                options: {
                    barPercentage: 1.0,
                    categoryPercentage: 0.95,
                    scales: {
                        x: { stacked: true,
                             title: { display: true,
                                      text: '测试时长（秒）Pass duration (s), bins of ' +
                                            durations.binMs / 1000 + ' s' } },
                        y: countAxis('测试次数 Passes', true)
                    }
                }
            };
        },
        loops: function () {
            var loops = data.loops;
            return {
                type: 'bar',
                data: {
                    labels: loops.labels,
                    datasets: [
                        { label: '失败率 FAIL share', type: 'line',
                          data: loops.failShare.map(percent), yAxisID: 'rate',
                          borderColor: colour.line, backgroundColor: colour.line, order: 0 },
                        { label: '失败 FAIL', data: loops.failed, backgroundColor: colour.fail,
                          yAxisID: 'count', order: 1 }
                    ]
                },
                options: {
                    scales: {
                        x: { title: { display: true, text: '循环次数 Loop index' } },
                        count: countAxis('失败次数 FAIL passes'),
                        rate: percentAxis('失败率 FAIL share', true)
                    }
                }
            };
        }
    };

    Array.prototype.forEach.call(canvases, function (canvas) {
        new Chart(canvas, draw[canvas.getAttribute('data-chart')]());
    });
}());
