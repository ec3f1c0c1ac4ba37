from orders.service import OrderService


def test_pay_marks_the_order_paid():
    service = OrderService()
    service.orders["o1"] = {"total": 10}
    assert service.pay("o1")["paid"]
